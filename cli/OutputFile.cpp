// SPDX-License-Identifier: BSD-3-Clause
#include "OutputFile.h"

#include "Options.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nerivo::cli {

namespace {

namespace fs = std::filesystem;

// What a signal handler may touch: one slot per output pending at the same time (a shot writes
// several frames at once), each a fixed buffer holding the temporary file's name and its state.
// Only the slot's owner writes it, and only the name while the state is kNone; while a file is
// being created its name may still be the previous one's, so a signal then waits until creation
// has settled.
enum : int { kNone, kCreating, kPending };
constexpr int kSlots = 128;
struct PendingSlot {
    char name[PATH_MAX + 1];
    volatile std::sig_atomic_t state;
};
PendingSlot gSlots[kSlots];
volatile std::sig_atomic_t gDeferredSignal = 0;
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

extern "C" void
removePendingAndDie(int signal)
{
    for (const PendingSlot& slot : gSlots) {
        if (slot.state == kCreating) {
            gDeferredSignal = signal;
            return;
        }
    }
    for (const PendingSlot& slot : gSlots) {
        if (slot.state == kPending)
            ::unlink(slot.name);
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
    // The rename would replace a file that its owner made read-only; refuse as writing into it
    // would.
    struct stat existing { };
    bool exists = ::stat(destination.c_str(), &existing) == 0;
    if (exists && ::access(destination.c_str(), W_OK) != 0)
        throw CliError("cannot write " + destination + ": " + reason(errno));

    installSignalCleanup();
    _slot = takeSlot(destination);
    // A constructor that throws runs no destructor: give back here what it took.
    try {
        PendingSlot& slot = gSlots[_slot];
        for (int attempt = 0; attempt < 16 && _fd < 0; ++attempt) {
            // Hidden, so that a listing taken meanwhile does not show a half-written picture under
            // a picture's name.
            std::string name = "." + target.filename().string() + ".nerivo-" + randomHex() + ".tmp";
            _path = (folder / name).string();
            if (_path.size() > PATH_MAX)
                throw CliError("cannot write " + destination + ": the name is too long");
            std::memcpy(slot.name, _path.c_str(), _path.size() + 1);
            slot.state = kCreating;
            _fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            int error = errno;
            slot.state = _fd >= 0 ? kPending : kNone;
            if (int signal = gDeferredSignal) {
                gDeferredSignal = 0;
                std::raise(signal);
            }
            if (_fd < 0 && error != EEXIST)
                throw CliError("cannot write " + destination + ": " + reason(error));
        }
        if (_fd < 0)
            throw CliError("cannot write " + destination + ": no free temporary name");
        // The replacement keeps the permissions of the file it replaces.
        if (exists)
            (void)::fchmod(_fd, existing.st_mode & 07777);
        _proxy = std::make_unique<FdProxy>(_fd, _path);
    } catch (...) {
        if (_fd >= 0) {
            ::unlink(_path.c_str());
            ::close(_fd);
            _fd = -1;
        }
        giveSlotBack(_slot);
        throw;
    }
}

PendingFile::~PendingFile()
{
    if (!_committed && _fd >= 0)
        ::unlink(_path.c_str());
    if (_slot >= 0)
        giveSlotBack(_slot);
    if (_fd >= 0)
        ::close(_fd);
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

void
PendingFile::checkSameFile() const
{
    struct stat held {
    }, named {};
    if (::fstat(_fd, &held) != 0 || ::lstat(_path.c_str(), &named) != 0
        || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
        throw CliError("cannot write " + _destination + ": the temporary file was replaced");
    if (held.st_size == 0)
        throw CliError("cannot write " + _destination + ": nothing was written");
}

void
PendingFile::commit()
{
    checkWrites();
    if (::fsync(_fd) != 0)
        throw CliError("cannot write " + _destination + ": " + reason(errno));
    if (::rename(_path.c_str(), _destination.c_str()) != 0)
        throw CliError("cannot write " + _destination + ": " + reason(errno));
    _committed = true;
    gSlots[_slot].state = kNone;
    // The rename itself reaches the disk only with the folder.
    fs::path folder = fs::path(_destination).parent_path();
    int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

} // namespace nerivo::cli
