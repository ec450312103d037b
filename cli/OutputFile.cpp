// SPDX-License-Identifier: BSD-3-Clause
#include "OutputFile.h"

#include "Options.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nerivo::cli {

namespace {

namespace fs = std::filesystem;

// What a signal handler may touch: one slot per output pending at the same time (a shot writes
// several frames at once), each holding the private folder (held open, and by its name) and the
// file's name in it, and its state. Only the slot's owner writes it, and only while the state is
// kNone or kCreating; while a file is being created its names may still be the previous one's,
// so a signal then waits until creation has settled. The state and the deferred signal are
// lock-free atomics: a signal may be handled on any of the process's threads.
enum : int { kNone, kCreating, kPending };
constexpr int kSlots = 128;
struct PendingSlot {
    int folderFd;
    char folder[PATH_MAX + 1];
    char name[NAME_MAX + 1];
    std::atomic<int> state;
};
PendingSlot gSlots[kSlots];
std::atomic<int> gDeferredSignal { 0 };
static_assert(std::atomic<int>::is_always_lock_free);
// The run's output lock file, removed with the temporary files where no other run holds any of
// it (one lock at a time).
char gLockName[PATH_MAX + 1];
int gLockFd = -1;
volatile std::sig_atomic_t gLockHeld = 0;
// Which slots are owned; taken and given back outside any signal handler.
std::mutex gSlotsMutex;
bool gSlotOwned[kSlots];

int
takeSlot(const std::string& destination)
{
    std::lock_guard<std::mutex> lock(gSlotsMutex);
    for (int i = 0; i < kSlots; ++i) {
        if (!gSlotOwned[i]) {
            gSlotOwned[i] = true;
            return i;
        }
    }
    throw CliError("cannot write " + destination + ": too many outputs pending at once");
}

void
giveSlotBack(int slot)
{
    gSlots[slot].state = kNone;
    std::lock_guard<std::mutex> lock(gSlotsMutex);
    gSlotOwned[slot] = false;
}

bool
anyCreating()
{
    for (const PendingSlot& slot : gSlots) {
        if (slot.state == kCreating) {
            return true;
        }
    }
    return false;
}

// Raises the signal that a handler held back while a file was being created, if none has yet.
void
raiseDeferredSignal()
{
    if (int signal = gDeferredSignal.exchange(0)) {
        std::raise(signal);
    }
}

extern "C" void
removePendingAndDie(int signal)
{
    if (anyCreating()) {
        // The creator raises it again once its file has settled. On another thread the creator
        // may have settled and looked for it just before it was held back: then no file is being
        // created any more, and whichever of the two takes it back handles it.
        gDeferredSignal = signal;
        if (anyCreating() || gDeferredSignal.exchange(0) == 0) {
            return;
        }
    }
    for (const PendingSlot& slot : gSlots) {
        if (slot.state == kPending) {
            ::unlinkat(slot.folderFd, slot.name, 0);
            ::rmdir(slot.folder);
        }
    }
    if (gLockHeld) {
        struct flock whole { };
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(gLockFd, F_SETLK, &whole) == 0)
            ::unlink(gLockName);
    }
    // Die of the same signal, so that the parent sees what happened.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void
installSignalCleanup()
{
    static const bool installed = [] {
        struct sigaction action { };
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        // SIGABRT too: a library that gives up on a damaged file by aborting takes the process
        // with it, but no temporary file stays behind.
        for (int signal : { SIGINT, SIGTERM, SIGHUP, SIGABRT }) {
            struct sigaction previous { };
            // A signal the caller chose to ignore (nohup, a shell's background job) stays so.
            if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN)
                ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
}

std::string
randomHex()
{
    unsigned char bytes[8];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw CliError(
                std::string("no random bytes for a temporary name: ") + std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string
reason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return "permission denied";
    case ENOSPC:
    case EDQUOT:
        return "no space left on the device";
    case EFBIG:
        return "file too large for the file system or the process's limit";
    default:
        return std::strerror(error);
    }
}

} // namespace

/// Writes go to the file descriptor at explicit offsets; a short or failed write is remembered,
/// since some writers do not look at what write() returns.
class PendingFile::FdProxy final : public OIIO::Filesystem::IOProxy {
public:
    FdProxy(int fd, const std::string& name)
        : IOProxy(name, Write)
        , _fd(fd)
    {
    }
    const char* proxytype() const override { return "nerivo-pending"; }
    bool seek(int64_t offset) override
    {
        if (offset < 0)
            return false;
        m_pos = offset;
        return true;
    }
    size_t read(void* buf, size_t size) override
    {
        size_t n = pread(buf, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t write(const void* buf, size_t size) override
    {
        size_t n = pwrite(buf, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override
    {
        size_t done = 0;
        while (done < size) {
            ssize_t n = ::pread(_fd, static_cast<char*>(buf) + done, size - done, offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        return done;
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override
    {
        size_t done = 0;
        while (done < size) {
            ssize_t n
                = ::pwrite(_fd, static_cast<const char*>(buf) + done, size - done, offset + done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                int expected = 0;
                _error.compare_exchange_strong(expected, n < 0 ? errno : ENOSPC);
                break;
            }
            done += static_cast<size_t>(n);
        }
        return done;
    }
    size_t size() const override
    {
        struct stat st { };
        return ::fstat(_fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
    }
    int error() const { return _error.load(); }

private:
    int _fd;
    std::atomic<int> _error { 0 };
};

PendingFile::PendingFile(const std::string& destination)
    : _destination(destination)
{
    fs::path target(destination);
    fs::path folder = target.parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::is_directory(folder, ec))
        throw CliError("cannot write " + destination + ": no such folder " + folder.string());
    if (fs::is_directory(target, ec))
        throw CliError("cannot write " + destination + ": is a folder");
    _name = target.filename().string();
    if (_name.size() > NAME_MAX)
        throw CliError("cannot write " + destination + ": the name is too long");
    // The rename would replace a file that its owner made read-only; refuse as writing into it
    // would.
    struct stat existing { };
    bool exists = ::stat(destination.c_str(), &existing) == 0;
    if (exists && ::access(destination.c_str(), W_OK) != 0)
        throw CliError("cannot write " + destination + ": " + reason(errno));

    installSignalCleanup();
    _slot = takeSlot(destination);
    // A constructor that throws runs no destructor: give back here what it took.
    bool made = false;
    try {
        PendingSlot& slot = gSlots[_slot];
        std::memcpy(slot.name, _name.c_str(), _name.size() + 1);
        // Hidden, so that a listing taken meanwhile shows no picture's name; no longer than a
        // name may be, whatever the destination's.
        const std::string stem = "." + _name.substr(0, NAME_MAX - 26) + ".nerivo-";
        for (int attempt = 0; attempt < 16 && !made; ++attempt) {
            _folder = (folder / (stem + randomHex())).string();
            if (_folder.size() > PATH_MAX)
                throw CliError("cannot write " + destination + ": the name is too long");
            std::memcpy(slot.folder, _folder.c_str(), _folder.size() + 1);
            slot.folderFd = -1;
            slot.state = kCreating;
            made = ::mkdir(_folder.c_str(), 0700) == 0;
            const int error = errno;
            if (made) {
                _folderFd
                    = ::open(_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                struct stat st { };
                // Still the folder made here: a directory of this user's that nobody else can
                // enter.
                if (_folderFd < 0 || ::fstat(_folderFd, &st) != 0 || !S_ISDIR(st.st_mode)
                    || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
                    // Nothing in another's folder is touched.
                    if (_folderFd >= 0)
                        ::close(_folderFd);
                    _folderFd = -1;
                    throw CliError("cannot write " + destination
                        + ": the temporary folder was replaced as it was made");
                }
                // Locked before anything is put in it, for as long as it lives: a folder that
                // holds a file and can be locked belongs to no living process.
                (void)::flock(_folderFd, LOCK_EX | LOCK_NB);
                _fd = ::openat(_folderFd, _name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                if (_fd < 0)
                    throw CliError("cannot write " + destination + ": " + reason(errno));
                slot.folderFd = _folderFd;
            }
            slot.state = made ? kPending : kNone;
            raiseDeferredSignal();
            if (!made && error != EEXIST)
                throw CliError("cannot write " + destination + ": " + reason(error));
        }
        if (!made)
            throw CliError("cannot write " + destination + ": no free temporary name");
        // The replacement keeps the permissions of the file it replaces.
        if (exists)
            (void)::fchmod(_fd, existing.st_mode & 07777);
        // Writers given a name reach the file through the folder held open.
        const std::string held = "/proc/self/fd/" + std::to_string(_folderFd);
        struct stat st { };
        _path = (::stat(held.c_str(), &st) == 0 ? held : _folder) + "/" + _name;
        _proxy = std::make_unique<FdProxy>(_fd, _path);
    } catch (...) {
        gSlots[_slot].state = kNone;
        if (made)
            removeFolder();
        giveSlotBack(_slot);
        // A signal that came while the folder was being made was held back for this moment.
        raiseDeferredSignal();
        throw;
    }
}

PendingFile::~PendingFile()
{
    if (_slot >= 0)
        gSlots[_slot].state = kNone;
    if (_folderFd >= 0)
        removeFolder();
    if (_slot >= 0)
        giveSlotBack(_slot);
}

void
PendingFile::removeFolder() noexcept
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
    if (_folderFd < 0) {
        (void)::rmdir(_folder.c_str());
        return;
    }
    // Whatever is in it (a writer may have left a file of its own beside the output), then the
    // folder itself, if its name still leads to it.
    if (int listing = ::dup(_folderFd); listing >= 0) {
        if (DIR* dir = ::fdopendir(listing)) {
            while (const dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    (void)::unlinkat(_folderFd, entry->d_name, 0);
            }
            ::closedir(dir);
        } else {
            ::close(listing);
        }
    }
    struct stat held {
    }, named {};
    if (::fstat(_folderFd, &held) == 0 && ::lstat(_folder.c_str(), &named) == 0
        && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
        (void)::rmdir(_folder.c_str());
    ::close(_folderFd);
    _folderFd = -1;
}

OIIO::Filesystem::IOProxy*
PendingFile::proxy()
{
    return _proxy.get();
}

void
PendingFile::checkWrites() const
{
    if (int error = _proxy->error())
        throw CliError("cannot write " + _destination + ": " + reason(error));
}

int
PendingFile::openWritten() const
{
    const int fd = ::openat(_folderFd, _name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    struct stat st { };
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        throw CliError("cannot write " + _destination + ": the writer left no file");
    }
    return fd;
}

void
PendingFile::checkWritten() const
{
    const int fd = openWritten();
    struct stat st { };
    const bool known = ::fstat(fd, &st) == 0;
    // The first hole: the end of the file where every block was written (or where the file
    // system cannot tell).
    const off_t hole = known && st.st_size > 0 ? ::lseek(fd, 0, SEEK_HOLE) : 0;
    ::close(fd);
    if (!known || st.st_size == 0)
        throw CliError("cannot write " + _destination + ": nothing was written");
    if (hole >= 0 && hole < st.st_size)
        throw CliError("cannot write " + _destination
            + ": part of the file was never written (is the disk full?)");
}

void
PendingFile::patch(std::uint64_t offset, const void* bytes, std::size_t size)
{
    const int fd = openWritten();
    const ssize_t n = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
    const int error = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(size))
        throw CliError("cannot write " + _destination + ": " + reason(n < 0 ? error : ENOSPC));
}

void
PendingFile::commit()
{
    checkWrites();
    const int fd = openWritten();
    const bool flushed = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!flushed)
        throw CliError("cannot write " + _destination + ": " + reason(error));
    if (::renameat(_folderFd, _name.c_str(), AT_FDCWD, _destination.c_str()) != 0)
        throw CliError("cannot write " + _destination + ": " + reason(errno));
    _committed = true;
    gSlots[_slot].state = kNone;
    removeFolder();
    // The rename itself reaches the disk only with the folder.
    fs::path folder = fs::path(_destination).parent_path();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

namespace {

/// The byte of the lock file that stands for a frame (frames may be negative).
constexpr off_t kFirstFrameByte = off_t(1) << 32;

struct flock
recordLock(short type, off_t start, off_t length)
{
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

/// Whether fd can be locked whole (0 length: to any end), that is, no other process holds any
/// of it; the locks this process holds are kept.
bool
nobodyElseHolds(int fd)
{
    struct flock whole = recordLock(F_WRLCK, 0, 0);
    return ::fcntl(fd, F_SETLK, &whole) == 0;
}

} // namespace

OutputLock::OutputLock(const std::string& outputs, const std::vector<int>& frames)
{
    const fs::path given(outputs);
    const fs::path folder = given.parent_path();
    _path = (folder / ("." + given.filename().string() + ".nerivo-lock")).string();
    // The frames as runs of consecutive numbers: one lock each.
    std::vector<std::pair<off_t, off_t>> runs; // first byte, length
    std::vector<int> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    for (int frame : sorted) {
        const off_t byte = kFirstFrameByte + frame;
        if (!runs.empty() && runs.back().first + runs.back().second >= byte)
            runs.back().second = std::max(runs.back().second, byte - runs.back().first + 1);
        else
            runs.push_back({ byte, 1 });
    }
    if (runs.empty())
        runs.push_back({ 0, 1 });
    installSignalCleanup();
    for (int attempt = 0; attempt < 8; ++attempt) {
        _fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (_fd < 0)
            return; // an unwritable folder is reported by the first output written there
        for (const auto& [start, length] : runs) {
            struct flock lock = recordLock(F_WRLCK, start, length);
            if (::fcntl(_fd, F_SETLK, &lock) == 0)
                continue;
            const int error = errno;
            struct flock holder = recordLock(F_WRLCK, start, length);
            const bool known = ::fcntl(_fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
            ::close(_fd); // lets go of the runs locked so far
            _fd = -1;
            if (error != EACCES && error != EAGAIN)
                return; // no locks on this file system
            std::string what = outputs;
            if (!frames.empty() && known) {
                const off_t first = std::max(holder.l_start, start);
                what = "frame " + std::to_string(static_cast<long long>(first - kFirstFrameByte))
                    + " of " + outputs;
            }
            throw CliError("another nerivo run"
                + (known ? " (process " + std::to_string(static_cast<long>(holder.l_pid)) + ")"
                         : std::string())
                + " is writing " + what + ": wait for it to end, or write elsewhere");
        }
        // The file locked must still be the one the name leads to: a run that ended removed it,
        // and the next one made a new one.
        struct stat held {
        }, named {};
        if (::fstat(_fd, &held) == 0 && ::lstat(_path.c_str(), &named) == 0
            && held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            if (!gLockHeld && _path.size() <= PATH_MAX) {
                std::memcpy(gLockName, _path.c_str(), _path.size() + 1);
                gLockFd = _fd;
                gLockHeld = 1;
                _signalled = true;
            }
            return;
        }
        ::close(_fd);
        _fd = -1;
    }
}

OutputLock::~OutputLock()
{
    if (_fd < 0)
        return;
    if (_signalled)
        gLockHeld = 0;
    // Removed while held and held by nobody else (other chunks of the shot may still write), so
    // that whoever opened it meanwhile finds it gone and makes a new one.
    if (nobodyElseHolds(_fd))
        (void)::unlink(_path.c_str());
    ::close(_fd);
}

void
removeDeadTemporaries(const std::string& folder)
{
    const std::string where = folder.empty() ? "." : folder;
    const int dirFd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    const int listing = ::dup(dirFd);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::size_t mark = name.rfind(".nerivo-");
        if (name.size() < 2 || name[0] != '.' || mark == std::string::npos
            || name.size() - mark != std::strlen(".nerivo-") + 16)
            continue;
        const int held
            = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (held < 0)
            continue;
        struct stat st { };
        const bool ours = ::fstat(held, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
            && (st.st_mode & 077) == 0;
        if (ours && ::flock(held, LOCK_EX | LOCK_NB) == 0) {
            // Empty, it may be one that a living process has just made and not locked yet.
            bool removedAny = false;
            if (int inner = ::dup(held); inner >= 0) {
                if (DIR* contents = ::fdopendir(inner)) {
                    while (const dirent* e = ::readdir(contents)) {
                        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                            removedAny = ::unlinkat(held, e->d_name, 0) == 0 || removedAny;
                    }
                    ::closedir(contents);
                } else {
                    ::close(inner);
                }
            }
            if (removedAny)
                (void)::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
        }
        ::close(held);
    }
    ::closedir(dir);
    ::close(dirFd);
}

} // namespace nerivo::cli
