// SPDX-License-Identifier: BSD-3-Clause
#include "IsolatedRead.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string_view>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

// Present only in a build with sanitizers.
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace nerivo::cli {

namespace {

/// What a reader may map beyond the pixels it was granted: the header and its attributes, the
/// decoders' own buffers, its threads' stacks.
constexpr std::uint64_t kReaderAllowance = 1ULL << 30;
constexpr int kReaderFd = 3;

bool
sanitized()
{
    return __sanitizer_set_report_fd != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Messages: a type, a length and that many bytes, over a stream socket; a file descriptor rides
// with the header of the message that carries it.

enum class Message : std::uint32_t {
    Request = 1, ///< to the reader: a read to do
    Admit, ///< from the reader: the bytes of pixels it is about to allocate
    Granted, ///< to the reader: go on
    OutOfMemory, ///< from the reader: an allocation failed (it may die of it before it replies)
    Done, ///< from the reader: the result, with the shared memory of its pixels
    Refused, ///< from the reader: the error line
};

enum class Kind : std::uint32_t { Source = 1, Header, FloatPicture };

class Writer {
public:
    template <class T> void raw(const T& v)
    {
        const auto* p = reinterpret_cast<const char*>(&v);
        bytes.append(p, sizeof v);
    }
    void u64(std::uint64_t v) { raw(v); }
    void i32(std::int32_t v) { raw(v); }
    void text(std::string_view s)
    {
        u64(s.size());
        bytes.append(s.data(), s.size());
    }
    std::string bytes;
};

class Reader {
public:
    explicit Reader(std::string_view bytes)
        : _bytes(bytes)
    {
    }
    template <class T> T raw()
    {
        T v;
        std::memcpy(static_cast<void*>(&v), take(sizeof v).data(), sizeof v);
        return v;
    }
    std::uint64_t u64() { return raw<std::uint64_t>(); }
    std::int32_t i32() { return raw<std::int32_t>(); }
    std::string text() { return std::string(take(u64())); }
    std::string_view rest() { return take(_bytes.size()); }
    std::string_view take(std::uint64_t n)
    {
        if (n > _bytes.size())
            throw CliError("the image reader's reply is cut short");
        std::string_view part = _bytes.substr(0, n);
        _bytes.remove_prefix(n);
        return part;
    }

private:
    std::string_view _bytes;
};

void
putSpec(Writer& w, const OIIO::ImageSpec& spec)
{
    for (int v : { spec.x, spec.y, spec.z, spec.width, spec.height, spec.depth, spec.full_x,
             spec.full_y, spec.full_z, spec.full_width, spec.full_height, spec.full_depth,
             spec.tile_width, spec.tile_height, spec.tile_depth, spec.nchannels, spec.alpha_channel,
             spec.z_channel, spec.deep ? 1 : 0 })
        w.i32(v);
    w.raw(spec.format);
    w.u64(spec.channelformats.size());
    for (const OIIO::TypeDesc& t : spec.channelformats)
        w.raw(t);
    w.u64(spec.channelnames.size());
    for (const std::string& name : spec.channelnames)
        w.text(name);
    std::vector<const OIIO::ParamValue*> kept;
    for (const OIIO::ParamValue& p : spec.extra_attribs) {
        // A pointer means nothing in another process.
        if (p.type().basetype != OIIO::TypeDesc::PTR)
            kept.push_back(&p);
    }
    w.u64(kept.size());
    for (const OIIO::ParamValue* p : kept) {
        w.text(p->name().string());
        w.raw(p->type());
        w.i32(p->nvalues());
        w.i32(static_cast<std::int32_t>(p->interp()));
        const std::size_t count = static_cast<std::size_t>(p->nvalues()) * p->type().numelements();
        if (p->type().basetype == OIIO::TypeDesc::STRING) {
            const auto* strings = static_cast<const OIIO::ustring*>(p->data());
            for (std::size_t i = 0; i < count; ++i)
                w.text(strings[i].string());
        } else {
            w.text(std::string_view(static_cast<const char*>(p->data()),
                static_cast<std::size_t>(p->nvalues()) * p->type().size()));
        }
    }
}

OIIO::ImageSpec
getSpec(Reader& r)
{
    OIIO::ImageSpec spec;
    for (int* v : { &spec.x, &spec.y, &spec.z, &spec.width, &spec.height, &spec.depth, &spec.full_x,
             &spec.full_y, &spec.full_z, &spec.full_width, &spec.full_height, &spec.full_depth,
             &spec.tile_width, &spec.tile_height, &spec.tile_depth, &spec.nchannels,
             &spec.alpha_channel, &spec.z_channel })
        *v = r.i32();
    spec.deep = r.i32() != 0;
    spec.format = r.raw<OIIO::TypeDesc>();
    spec.channelformats.resize(r.u64());
    for (OIIO::TypeDesc& t : spec.channelformats)
        t = r.raw<OIIO::TypeDesc>();
    spec.channelnames.resize(r.u64());
    for (std::string& name : spec.channelnames)
        name = r.text();
    const std::uint64_t attributes = r.u64();
    for (std::uint64_t a = 0; a < attributes; ++a) {
        const std::string name = r.text();
        const auto type = r.raw<OIIO::TypeDesc>();
        const int nvalues = r.i32();
        const auto interp = static_cast<OIIO::ParamValue::Interp>(r.i32());
        if (type.basetype == OIIO::TypeDesc::STRING) {
            std::vector<std::string> strings(
                static_cast<std::size_t>(nvalues) * type.numelements());
            std::vector<const char*> pointers;
            for (std::string& s : strings) {
                s = r.text();
                pointers.push_back(s.c_str());
            }
            spec.extra_attribs.emplace_back(name, type, nvalues, interp, pointers.data());
        } else {
            const std::string data = r.text();
            spec.extra_attribs.emplace_back(name, type, nvalues, interp, data.data());
        }
    }
    return spec;
}

/// Moves n bytes by step(bytes done so far), which returns what it moved as send and recv do;
/// false when it moves none.
template <class Step>
bool
whole(std::size_t n, const Step& step)
{
    for (std::size_t done = 0; done < n;) {
        const ssize_t k = step(done);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        done += static_cast<std::size_t>(k);
    }
    return true;
}

/// Sends a message; false when the other side is gone.
bool
send(int socket, Message type, std::string_view body = {})
{
    std::string bytes(12, '\0');
    const auto t = static_cast<std::uint32_t>(type);
    const std::uint64_t n = body.size();
    std::memcpy(bytes.data(), &t, 4);
    std::memcpy(bytes.data() + 4, &n, 8);
    bytes.append(body);
    return whole(bytes.size(), [&](std::size_t done) {
        return ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    });
}

struct Received {
    Message type;
    std::string body;
};

enum class Wait { Ready, TimedOut };

/// Waits until socket can be read or the deadline passes (none: wait for ever).
Wait
waitReadable(int socket, const std::chrono::steady_clock::time_point* deadline)
{
    for (;;) {
        int timeout = -1;
        if (deadline) {
            // Rounded up: time left is none only once the deadline has passed, as receive
            // takes it.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return Wait::TimedOut;
            timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        pollfd p { socket, POLLIN, 0 };
        const int n = ::poll(&p, 1, timeout);
        if (n > 0)
            return Wait::Ready;
        if (n < 0 && errno != EINTR)
            return Wait::Ready; // the read that follows says what is wrong
    }
}

/// Reads exactly n bytes; false on the end of the stream, an error or the deadline.
bool
readExactly(
    int socket, char* to, std::size_t n, const std::chrono::steady_clock::time_point* deadline)
{
    return whole(n, [&](std::size_t done) -> ssize_t {
        if (waitReadable(socket, deadline) == Wait::TimedOut)
            return 0;
        return ::recv(socket, to + done, n - done, 0);
    });
}

enum class Got { Message, Closed, TimedOut };

Got
receive(int socket, Received& into, const std::chrono::steady_clock::time_point* deadline = nullptr)
{
    auto failed = [&] {
        return deadline && std::chrono::steady_clock::now() >= *deadline ? Got::TimedOut
                                                                         : Got::Closed;
    };
    char header[12];
    if (!readExactly(socket, header, sizeof header, deadline))
        return failed();
    std::uint32_t t;
    std::uint64_t n;
    std::memcpy(&t, header, 4);
    std::memcpy(&n, header + 4, 8);
    into.type = static_cast<Message>(t);
    into.body.assign(n, '\0');
    if (!readExactly(socket, into.body.data(), n, deadline))
        return failed();
    return Got::Message;
}

/// A file descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd)
        : _fd(fd)
    {
    }
    Fd(Fd&& o) noexcept
        : _fd(std::exchange(o._fd, -1))
    {
    }
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            _fd = std::exchange(o._fd, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return _fd; }
    void reset()
    {
        if (_fd >= 0)
            ::close(_fd);
        _fd = -1;
    }

private:
    int _fd = -1;
};

/// Pixels in System V shared memory: unlike a memfd's, its size is not a file's, which a limit
/// on the size of files written (RLIMIT_FSIZE, as a quota) would refuse.
struct Segment {
    int id = -1;
    std::size_t bytes = 0;
    std::shared_ptr<unsigned char[]> memory;
    bool fresh = true; ///< made for this read, not yet known to the command
};

/// The segments attached in the command, kept attached when the pixels they hold are let go:
/// the reader that made one decodes a later frame of the same size into it, and neither side
/// pays again for faulting its pages in.
class Attachments {
public:
    /// Segment id of bytes, made by the reader owner, for pixels in use from now.
    std::shared_ptr<unsigned char[]> use(int id, std::size_t bytes, pid_t owner)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _byId.find(id);
        if (found == _byId.end()) {
            void* p = ::shmat(id, nullptr, 0);
            if (p == reinterpret_cast<void*>(-1))
                throw CliError(
                    std::string("cannot take the image reader's pixels: ") + std::strerror(errno));
            found = _byId.emplace(id, Attachment { static_cast<unsigned char*>(p), bytes, owner })
                        .first;
        }
        found->second.inUse = true;
        return std::shared_ptr<unsigned char[]>(
            found->second.address, [this, id](unsigned char*) { release(id); });
    }

    /// The segments of owner whose pixels are let go, which it may decode into again.
    std::vector<int> freeOf(pid_t owner)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::vector<int> ids;
        for (const auto& [id, a] : _byId) {
            if (a.owner == owner && !a.inUse)
                ids.push_back(id);
        }
        return ids;
    }

    /// Segments that their reader gave up, or all of a reader that is gone: detached as soon
    /// as their pixels are let go.
    void drop(const std::vector<int>& ids)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (int id : ids) {
            auto found = _byId.find(id);
            if (found != _byId.end())
                detachWhenFree(found);
        }
    }
    void ownerGone(pid_t owner)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (auto it = _byId.begin(); it != _byId.end();) {
            auto here = it++;
            if (here->second.owner == owner)
                detachWhenFree(here);
        }
    }

private:
    struct Attachment {
        unsigned char* address;
        std::size_t bytes;
        pid_t owner;
        bool inUse = false;
        bool dropped = false;
    };

    void release(int id)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _byId.find(id);
        if (found == _byId.end())
            return;
        found->second.inUse = false;
        if (found->second.dropped)
            detachWhenFree(found);
    }
    void detachWhenFree(std::map<int, Attachment>::iterator it)
    {
        it->second.dropped = true;
        if (it->second.inUse)
            return;
        ::shmdt(it->second.address);
        _byId.erase(it);
    }

    std::mutex _mutex;
    std::map<int, Attachment> _byId;
};

Attachments&
attachments()
{
    static Attachments* all = new Attachments; // pixels may be let go during the exit
    return *all;
}

/// A new segment of bytes, attached here; it goes away with its last attachment.
Segment
createSegment(std::size_t bytes)
{
    Segment segment;
    segment.bytes = bytes;
    segment.id = ::shmget(IPC_PRIVATE, std::max<std::size_t>(bytes, 1), IPC_CREAT | 0600);
    if (segment.id < 0)
        throw std::bad_alloc();
    void* p = ::shmat(segment.id, nullptr, 0);
    // Marked for removal at once: a reader that dies leaves none behind. Linux still lets the
    // command attach it while the reader holds it.
    ::shmctl(segment.id, IPC_RMID, nullptr);
    if (p == reinterpret_cast<void*>(-1))
        throw std::bad_alloc();
    segment.memory = std::shared_ptr<unsigned char[]>(
        static_cast<unsigned char*>(p), [](unsigned char* q) { ::shmdt(q); });
    return segment;
}

std::string
showSeconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::uint64_t
freeMemoryBytes()
{
    std::FILE* f = std::fopen("/proc/meminfo", "r");
    unsigned long long kb = 0;
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1)
                break;
        }
        std::fclose(f);
    }
    return kb ? kb * 1024ULL : 4ULL << 30;
}

// ---------------------------------------------------------------------------------------------
// The command's side.

/// The bytes the reads in progress hold together, within the budget; a read that needs more
/// than is left waits for the others, and one alone always goes.
class MemoryLedger {
public:
    void setBudget(std::uint64_t bytes) { _budget = bytes; }
    std::uint64_t budget() const { return _budget; }
    void acquire(std::uint64_t bytes)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _freed.wait(lock, [&] { return _inUse == 0 || _inUse + bytes <= _budget; });
        _inUse += bytes;
    }
    void release(std::uint64_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _inUse -= bytes;
        }
        _freed.notify_all();
    }

private:
    std::mutex _mutex;
    std::condition_variable _freed;
    std::uint64_t _inUse = 0;
    std::uint64_t _budget = 0;
};

/// A reader process, its socket and the shared memory that holds its stderr.
struct ReaderProcess {
    pid_t pid = -1;
    Fd socket;
    Fd stderrFile;

    /// What the reader printed on stderr since the last call (its sanitizer's reports).
    std::string takeStderr()
    {
        std::string text;
        struct stat st { };
        if (::fstat(stderrFile.get(), &st) != 0 || st.st_size <= 0)
            return text;
        text.resize(static_cast<std::size_t>(st.st_size));
        const ssize_t n = ::pread(stderrFile.get(), text.data(), text.size(), 0);
        text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        (void)::ftruncate(stderrFile.get(), 0);
        return text;
    }

    /// Waits for the process to end (killing it when it has not within a second); its status.
    int reap()
    {
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) {
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        pid = -1;
        return status;
    }

    ~ReaderProcess()
    {
        socket.reset(); // the reader ends when its socket closes
        if (pid > 0)
            reap();
    }
};

struct IsolationState {
    std::string executable;
    ReaderLimits limits;
    MemoryLedger ledger;
    std::mutex mutex;
    std::vector<std::unique_ptr<ReaderProcess>> idle;
    std::vector<std::string> environment; ///< the readers' environment
    std::atomic<bool> sanitizerReport { false };
    bool started = false;
};

IsolationState&
state()
{
    static IsolationState s;
    return s;
}

/// The command's environment, with the sanitizer's own handling of crashes turned off in the
/// readers: a reader that dies of a signal is reported as such, and a failed allocation ends as
/// one instead of a report.
std::vector<std::string>
readerEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    if (!sanitized())
        return env;
    const std::string signals
        = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
    for (const std::string variable : { "ASAN_OPTIONS=", "TSAN_OPTIONS=", "UBSAN_OPTIONS=" }) {
        auto found = std::find_if(env.begin(), env.end(),
            [&](const std::string& e) { return e.rfind(variable, 0) == 0; });
        if (found == env.end())
            found = env.insert(env.end(), variable);
        else
            *found += ":";
        *found += signals;
        if (variable == "ASAN_OPTIONS=")
            *found += ":allocator_may_return_null=1";
    }
    return env;
}

std::unique_ptr<ReaderProcess>
spawnReader()
{
    IsolationState& s = state();
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw CliError(std::string("cannot start the image reader: ") + std::strerror(errno));
    auto reader = std::make_unique<ReaderProcess>();
    reader->socket = Fd(pair[0]);
    Fd theirs(pair[1]);
    reader->stderrFile = Fd(::memfd_create("nerivo-reader-stderr", MFD_CLOEXEC));
    if (reader->stderrFile.get() < 0)
        throw CliError(std::string("cannot start the image reader: ") + std::strerror(errno));
    // Appended to wherever the file ends, so that its writes follow the truncations here.
    ::fcntl(reader->stderrFile.get(), F_SETFL, O_APPEND);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, reader->stderrFile.get(), 2);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), kReaderFd);
    std::string command = kReaderCommand, seconds = std::to_string(s.limits.seconds),
                formats = anyFormat() ? "any-format" : "compositing-formats";
    char* argv[] = { s.executable.data(), command.data(), seconds.data(), formats.data(), nullptr };
    std::vector<char*> envp;
    for (std::string& e : s.environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int error
        = ::posix_spawn(&pid, s.executable.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw CliError(
            "cannot start the image reader " + s.executable + ": " + std::strerror(error));
    reader->pid = pid;
    return reader;
}

std::unique_ptr<ReaderProcess>
takeReader()
{
    IsolationState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.idle.empty()) {
            auto reader = std::move(s.idle.back());
            s.idle.pop_back();
            return reader;
        }
    }
    return spawnReader();
}

void
giveBack(std::unique_ptr<ReaderProcess> reader)
{
    IsolationState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.idle.push_back(std::move(reader));
}

bool
isSanitizerReport(const std::string& text)
{
    return text.find("ERROR: AddressSanitizer") != std::string::npos
        || text.find("ERROR: LeakSanitizer") != std::string::npos
        || text.find("runtime error:") != std::string::npos
        || text.find("WARNING: ThreadSanitizer") != std::string::npos;
}

/// A sanitizer's report of a failed allocation: the reader ran out of memory, its code did
/// nothing wrong.
bool
isOutOfMemoryReport(const std::string& text)
{
    return text.find("out of memory") != std::string::npos
        || text.find("exceeds maximum supported size") != std::string::npos
        || text.find("RSS limit exceeded") != std::string::npos;
}

std::string
signalName(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

/// The reply to a request, with the reader's shared memory attached here.
struct Reply {
    std::string body;
    std::vector<std::shared_ptr<unsigned char[]>> segments;
};

/// Runs request in a reader process: the reply, or CliError with the one line that says what
/// became of the read of path.
Reply
transact(const std::string& path, const std::string& request)
{
    IsolationState& s = state();
    auto reader = takeReader();
    // Whatever the reader, the request begins with the segments it may decode into again.
    auto withFree = [&] {
        Writer w;
        const std::vector<int> ids = attachments().freeOf(reader->pid);
        w.u64(ids.size());
        for (int id : ids)
            w.i32(id);
        return w.bytes + request;
    };
    std::uint64_t granted = 0; ///< the reader's address space is limited to this + the allowance
    const auto seconds = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s.limits.seconds));
    std::uint64_t held = 0;
    bool outOfMemory = false;
    auto release = [&] {
        if (held)
            s.ledger.release(held);
        held = 0;
    };
    // The reader is lost: what became of it, as the read's error.
    auto lost = [&](bool timedOut) -> CliError {
        release();
        if (timedOut)
            ::kill(reader->pid, SIGKILL);
        attachments().ownerGone(reader->pid);
        const int status = reader->reap();
        const std::string report = reader->takeStderr();
        const std::string start = "cannot read " + path + ": the image reader ";
        if (timedOut)
            return CliError(start + "took longer than " + showSeconds(s.limits.seconds));
        if (outOfMemory || isOutOfMemoryReport(report))
            return CliError(start + "ran out of its " + showBytes(granted + kReaderAllowance));
        if (isSanitizerReport(report)) {
            s.sanitizerReport = true;
            commandStderr() << report << (report.back() == '\n' ? "" : "\n");
            commandStderr().flush();
            return CliError(start + "failed with a sanitizer report (above)");
        }
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            if (signal == SIGXCPU)
                return CliError(start + "used more than its processor time");
            if (signal == SIGKILL)
                return CliError(start + "was killed (SIGKILL)");
            return CliError(start + "crashed (" + signalName(signal) + ")");
        }
        return CliError(start + "ended unexpectedly (exit status "
            + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")");
    };

    if (!send(reader->socket.get(), Message::Request, withFree())) {
        // A reader that died while idle: one fresh attempt.
        attachments().ownerGone(reader->pid);
        reader->reap();
        reader = spawnReader();
        if (!send(reader->socket.get(), Message::Request, withFree()))
            throw lost(false);
    }
    auto deadline = std::chrono::steady_clock::now() + seconds;
    Received message;
    for (;;) {
        const Got got = receive(reader->socket.get(), message, &deadline);
        if (got != Got::Message)
            throw lost(got == Got::TimedOut);
        switch (message.type) {
        case Message::Admit: {
            Reader r(message.body);
            const std::uint64_t bytes = r.u64();
            const auto waitStart = std::chrono::steady_clock::now();
            s.ledger.acquire(bytes);
            held += bytes;
            granted = bytes;
            // Waiting for other reads to free memory is not the reader's time.
            deadline += std::chrono::steady_clock::now() - waitStart;
            if (!send(reader->socket.get(), Message::Granted))
                throw lost(false);
            break;
        }
        case Message::OutOfMemory:
            outOfMemory = true;
            break;
        case Message::Done:
        case Message::Refused: {
            release();
            const std::string report = reader->takeStderr();
            if (isSanitizerReport(report)) {
                s.sanitizerReport = true;
                commandStderr() << report;
                commandStderr().flush();
            }
            if (message.type == Message::Refused) {
                giveBack(std::move(reader));
                if (outOfMemory)
                    throw CliError("cannot read " + path + ": the image reader ran out of its "
                        + showBytes(granted + kReaderAllowance));
                throw CliError(message.body);
            }
            // Attached before the reader serves another read: the segments it made anew are
            // marked for removal and live only while one side holds them.
            Reader r(message.body);
            Reply reply;
            for (std::uint64_t n = r.u64(); n > 0; --n) {
                const int id = r.i32();
                reply.segments.push_back(attachments().use(id, r.u64(), reader->pid));
            }
            std::vector<int> dropped(r.u64());
            for (int& id : dropped)
                id = r.i32();
            attachments().drop(dropped);
            reply.body = std::string(r.rest());
            giveBack(std::move(reader));
            return reply;
        }
        default:
            throw lost(false);
        }
    }
}

void
putSettings(Writer& w, const ReadSettings& settings, std::uint64_t maxBytes)
{
    w.i32(static_cast<std::int32_t>(settings.depth));
    w.i32(static_cast<std::int32_t>(settings.mode));
    w.raw(settings.scale);
    w.u64(settings.maxPixels);
    w.u64(maxBytes);
}

ReadSettings
getSettings(Reader& r)
{
    ReadSettings settings;
    settings.depth = static_cast<host::BitDepth>(r.i32());
    settings.mode = static_cast<AlphaMode>(r.i32());
    settings.scale = r.raw<double>();
    settings.maxPixels = r.u64();
    settings.maxBytes = r.u64();
    return settings;
}

std::string
request(Kind kind, const std::string& path, const ReadSettings& settings, std::uint64_t maxBytes)
{
    Writer w;
    w.raw(kind);
    w.text(path);
    putSettings(w, settings, maxBytes);
    return w.bytes;
}

/// The budget a read is held to: the one it asks for, within the command's.
std::uint64_t
boundOf(std::uint64_t asked)
{
    const std::uint64_t budget = state().ledger.budget();
    return asked > 0 ? std::min(asked, budget) : budget;
}

// ---------------------------------------------------------------------------------------------
// The reader's side.

int gReplySocket = -1;

void
noteOutOfMemory()
{
    // Told before the bad_alloc unwinds through a reader that may not survive it.
    if (gReplySocket >= 0)
        (void)send(gReplySocket, Message::OutOfMemory);
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

/// Current bytes of this process's address space.
std::uint64_t
addressSpaceBytes()
{
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (f) {
        if (std::fscanf(f, "%llu", &pages) != 1)
            pages = 0;
        std::fclose(f);
    }
    return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

/// Limits the address space to what it holds now plus bytes.
void
limitAddressSpace(std::uint64_t bytes)
{
    rlimit limit {};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = static_cast<rlim_t>(addressSpaceBytes() + bytes);
    ::setrlimit(RLIMIT_AS, &limit);
}

void
liftAddressSpaceLimit()
{
    rlimit limit {};
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_AS, &limit);
}

/// Processor time for one read from now: the wall-clock time on every core.
void
limitProcessorTime(double seconds)
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const double used = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    const double cores = std::max(1u, std::thread::hardware_concurrency());
    rlimit limit {};
    ::getrlimit(RLIMIT_CPU, &limit);
    limit.rlim_cur = static_cast<rlim_t>(used + seconds * cores + 1);
    ::setrlimit(RLIMIT_CPU, &limit);
}

#ifdef NERIVO_READER_FAULTS
/// For the tests: NERIVO_TEST_READER_FAULT=KIND:NAME makes the read of a file whose name ends
/// in NAME misbehave as a damaged file makes a reader do (segv, null, abort, hang, hog).
void
testFault(const std::string& path)
{
    const char* fault = std::getenv("NERIVO_TEST_READER_FAULT");
    if (!fault)
        return;
    const std::string text(fault);
    const std::size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string name = colon == std::string::npos ? "" : text.substr(colon + 1);
    if (path.size() < name.size()
        || path.compare(path.size() - name.size(), name.size(), name) != 0)
        return;
    if (kind == "segv") {
        std::raise(SIGSEGV);
    } else if (kind == "null") {
        // What a sanitizer reports, in a build with one: a fault in the reader's own code.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "hang") {
        for (volatile unsigned long i = 0;; i = i + 1) { }
    } else if (kind == "hog") {
        // A header's word for terabytes, taken by a decoder that allocates as it goes.
        std::vector<std::unique_ptr<char[]>> blocks;
        for (int i = 0; i < 2048; ++i)
            blocks.emplace_back(new char[1ULL << 30]);
        throw CliError("the test fault allocated 2 TB without running out");
    }
}
#else
void
testFault(const std::string&)
{
}
#endif

/// A reader's segments: those the command holds pixels in, and those it let go of, which a
/// read of the same size decodes into again.
struct SegmentCache {
    std::map<int, Segment> all;
    std::vector<int> free; ///< as the command last said

    Segment take(std::size_t bytes)
    {
        for (auto it = free.begin(); it != free.end(); ++it) {
            auto found = all.find(*it);
            if (found != all.end() && found->second.bytes == bytes) {
                free.erase(it);
                Segment segment = found->second;
                segment.fresh = false;
                return segment;
            }
        }
        Segment segment = createSegment(bytes);
        all.emplace(segment.id, segment);
        return segment;
    }

    /// All but a few of the free ones, detached here: their ids, for the command to detach.
    std::vector<int> trim()
    {
        constexpr std::size_t kSpare = 2;
        std::vector<int> dropped;
        while (free.size() > kSpare) {
            dropped.push_back(free.back());
            all.erase(free.back());
            free.pop_back();
        }
        return dropped;
    }
};

/// Serves one request: the reply's type and body; the shared memory it names, in segments.
Message
serve(const std::string& body, double seconds, std::string& reply, SegmentCache& cache)
{
    Reader r(body);
    cache.free.clear();
    for (std::uint64_t n = r.u64(); n > 0; --n)
        cache.free.push_back(r.i32());
    std::vector<Segment> segments;
    const auto kind = r.raw<Kind>();
    const std::string path = r.text();
    const ReadSettings settings = getSettings(r);
    limitProcessorTime(seconds);
    limitAddressSpace(kReaderAllowance);

    ReadHooks hooks;
    hooks.admit = [&](std::uint64_t bytes) {
        Writer w;
        w.u64(bytes);
        Received granted;
        if (!send(kReaderFd, Message::Admit, w.bytes)
            || receive(kReaderFd, granted) != Got::Message)
            std::_Exit(0); // the command is gone
        limitAddressSpace(bytes + kReaderAllowance);
    };
    // The host image (or float picture) is decoded straight into the first segment.
    hooks.storage = [&](std::size_t bytes) {
        segments.push_back(cache.take(bytes));
        return segments.back().memory;
    };
    // What does not fit a host image goes in a second one, copied.
    auto extras = [&](const std::vector<const std::vector<unsigned char>*>& parts) {
        std::size_t total = 0;
        for (const auto* part : parts)
            total += part->size();
        segments.push_back(cache.take(total));
        unsigned char* to = segments.back().memory.get();
        for (const auto* part : parts) {
            if (!part->empty())
                std::memcpy(to, part->data(), part->size());
            to += part->size();
        }
    };

    Writer w;
    try {
        testFault(path);
        switch (kind) {
        case Kind::Source: {
            SourcePicture source = readSourceHere(path, settings, hooks);
            putSpec(w, source.spec);
            const OfxRectI& d = source.displayWindow;
            const OfxRectI& b = source.image->bounds();
            for (int v : { d.x1, d.y1, d.x2, d.y2, b.x1, b.y1, b.x2, b.y2, source.colour[0],
                     source.colour[1], source.colour[2], source.alpha, source.grey ? 1 : 0 })
                w.i32(v);
            w.text(source.image->premultiplication);
            w.raw(source.pixelsType);
            std::vector<const std::vector<unsigned char>*> parts { &source.pixels };
            w.u64(source.pixels.size());
            w.u64(source.laterSpecs.size());
            for (std::size_t k = 0; k < source.laterSpecs.size(); ++k) {
                putSpec(w, source.laterSpecs[k]);
                w.u64(source.later[k].size());
                parts.push_back(&source.later[k]);
            }
            if (segments.empty())
                segments.push_back(cache.take(0)); // an image without pixels
            extras(parts);
            break;
        }
        case Kind::Header:
            putSpec(w, readHeaderHere(path));
            break;
        case Kind::FloatPicture: {
            auto picture = readFloatPictureHere(path, settings.maxBytes, hooks);
            putSpec(w, picture.first);
            break;
        }
        }
    } catch (const std::exception& e) {
        // What this read took goes back: a segment the command knows stays free there, one
        // made for this read goes.
        for (const Segment& segment : segments) {
            if (segment.fresh)
                cache.all.erase(segment.id);
            else
                cache.free.push_back(segment.id);
        }
        if (dynamic_cast<const CliError*>(&e))
            reply = e.what();
        else if (dynamic_cast<const std::bad_alloc*>(&e))
            reply = "cannot read " + path + ": out of memory";
        else
            reply = "cannot read " + path + ": " + e.what();
        return Message::Refused;
    }
    Writer table;
    table.u64(segments.size());
    for (const Segment& segment : segments) {
        table.i32(segment.id);
        table.u64(segment.bytes);
    }
    const std::vector<int> dropped = cache.trim();
    table.u64(dropped.size());
    for (int id : dropped)
        table.i32(id);
    reply = table.bytes + w.bytes;
    return Message::Done;
}

} // namespace

std::string
showBytes(std::uint64_t bytes)
{
    char text[32];
    const auto rounded = [bytes](int shift) {
        return static_cast<unsigned long long>((bytes + (1ULL << shift) - 1) >> shift);
    };
    if (bytes >= (1ULL << 30))
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1ULL << 30));
    else if (bytes >= (1ULL << 20))
        std::snprintf(text, sizeof text, "%llu MB", rounded(20));
    else
        std::snprintf(text, sizeof text, "%llu KB", rounded(10));
    return text;
}

void
keepSanitizerReportsOnStderr()
{
    if (!sanitized())
        return;
    // Each run time of GCC's (the address and the undefined behaviour ones are apart) keeps its
    // own report file, and each must have a descriptor of its own, or one closes the other's.
    __sanitizer_set_report_fd(
        reinterpret_cast<void*>(static_cast<std::intptr_t>(::fcntl(2, F_DUPFD_CLOEXEC, 10))));
    if (void* ubsan = ::dlopen("libubsan.so.1", RTLD_NOLOAD | RTLD_LAZY)) {
        auto set = reinterpret_cast<void (*)(void*)>(::dlsym(ubsan, "__sanitizer_set_report_fd"));
        if (set && set != &__sanitizer_set_report_fd)
            set(reinterpret_cast<void*>(
                static_cast<std::intptr_t>(::fcntl(2, F_DUPFD_CLOEXEC, 10))));
        ::dlclose(ubsan);
    }
}

void
startIsolatedReads(const std::string& executable, const ReaderLimits& limits)
{
    IsolationState& s = state();
    s.executable = executable;
    s.limits = limits;
    s.ledger.setBudget(limits.memoryBytes > 0 ? limits.memoryBytes : freeMemoryBytes() / 2);
    s.environment = readerEnvironment();
    s.started = true;
    // A reader takes a good part of a second to load its libraries: the first one does so while
    // the command loads the effect. A failure to start is told by the first read.
    try {
        giveBack(spawnReader());
    } catch (const CliError&) {
    }
}

bool
isolatedReads()
{
    return state().started;
}

std::uint64_t
readMemoryBudget()
{
    return state().ledger.budget();
}

bool
sanitizerReported()
{
    return state().sanitizerReport;
}

SourcePicture
readSourceIsolated(const std::string& path, const ReadSettings& settings)
{
    // What the command can tell without a reader is told without one.
    checkInputFile(path);
    Reply reply = transact(path, request(Kind::Source, path, settings, boundOf(settings.maxBytes)));
    Reader r(reply.body);
    SourcePicture source;
    source.spec = getSpec(r);
    int v[13];
    for (int& k : v)
        k = r.i32();
    source.displayWindow = { v[0], v[1], v[2], v[3] };
    const OfxRectI bounds { v[4], v[5], v[6], v[7] };
    std::copy(v + 8, v + 11, source.colour);
    source.alpha = v[11];
    source.grey = v[12] != 0;
    const std::string premultiplication = r.text();
    source.pixelsType = r.raw<OIIO::TypeDesc>();
    const std::uint64_t pixelBytes = r.u64();
    source.pixels.resize(pixelBytes);
    const std::uint64_t laterCount = r.u64();
    source.laterSpecs.reserve(laterCount);
    source.later.reserve(laterCount);
    for (std::uint64_t k = 0; k < laterCount; ++k) {
        source.laterSpecs.push_back(getSpec(r));
        source.later.emplace_back(r.u64());
    }
    if (reply.segments.size() != 2)
        throw CliError("cannot read " + path + ": the image reader's reply is malformed");
    std::vector<std::vector<unsigned char>*> parts { &source.pixels };
    for (auto& later : source.later)
        parts.push_back(&later);
    const unsigned char* from = reply.segments[1].get();
    for (auto* part : parts) {
        std::copy(from, from + part->size(), part->data());
        from += part->size();
    }
    source.image = std::make_shared<host::Image>(
        host::Image::onStorage(bounds, settings.depth, 4, std::move(reply.segments[0])));
    source.image->premultiplication = premultiplication;
    return source;
}

OIIO::ImageSpec
readHeaderIsolated(const std::string& path)
{
    checkInputFile(path);
    Reply reply = transact(path, request(Kind::Header, path, {}, boundOf(0)));
    Reader r(reply.body);
    return getSpec(r);
}

OIIO::ImageBuf
readFloatPictureIsolated(const std::string& path, std::uint64_t maxBytes)
{
    checkInputFile(path);
    Reply reply = transact(path, request(Kind::FloatPicture, path, {}, boundOf(maxBytes)));
    Reader r(reply.body);
    const OIIO::ImageSpec spec = getSpec(r);
    OIIO::ImageBuf picture(spec);
    if (reply.segments.size() != 1)
        throw CliError("cannot read " + path + ": the image reader's reply is malformed");
    std::memcpy(picture.localpixels(), reply.segments[0].get(), spec.image_bytes());
    return picture;
}

int
runReader(int argc, char** argv)
{
    const double timeLimit = argc > 2 ? std::atof(argv[2]) : 30.0;
    setAnyFormat(argc > 3 && std::strcmp(argv[3], "any-format") == 0);
    // Nothing of the command's but the socket: a file it held open is not the reader's.
    ::close_range(kReaderFd + 1, ~0u, 0);
    // No parent-death signal: it follows the thread that started the reader, which may end while
    // another uses it. A reader whose command is gone ends at its socket's close, or at its
    // processor time when it is stuck.
    keepSanitizerReportsOnStderr();
    rlimit none { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &none); // a crash costs no core file
    rlimit files { 64, 64 };
    ::setrlimit(RLIMIT_NOFILE, &files);
    gReplySocket = kReaderFd;
    // Threads share a few heaps: a heap per thread reserves address space of its own, which the
    // limit would count against the pixels.
    ::mallopt(M_ARENA_MAX, 2);
    SegmentCache cache;
    for (;;) {
        Received message;
        if (receive(kReaderFd, message) != Got::Message || message.type != Message::Request)
            std::_Exit(0); // the command closed its end: the run is over
        std::set_new_handler(noteOutOfMemory);
        std::string reply;
        const Message type = serve(message.body, timeLimit, reply, cache);
        liftAddressSpaceLimit();
        if (!send(kReaderFd, type, reply))
            std::_Exit(0);
    }
}

} // namespace nerivo::cli
