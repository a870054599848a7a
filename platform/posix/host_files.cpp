// SPDX-License-Identifier: MIT
#include "platform/posix/host_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/posix/system_message.h"
#include "platform/profile_files.h"

namespace korvane::platform {

// Wraps POSIX descriptor calls so that callers see a plain success or failure, with errno left to
// explain most failures. The read and write loops take up again after EINTR and after short
// transfers. LockWithin first tries the lock without waiting, then blocks in flock while a
// per-call timer sends a signal whose process-wide handler is installed once. FileReason turns the
// errno values set along the way into text, so a caller must fetch errno before another call
// changes it.
CUniqueFd::~CUniqueFd() {
    if (fd >= 0) ::close(fd);
}

CUniqueFd& CUniqueFd::operator=(CUniqueFd&& other) noexcept {
    if (this != &other) {
        // The descriptor held so far is closed first, or it would leak; the self-assignment test
        // keeps that from closing the one being moved.
        if (fd >= 0) ::close(fd);
        fd = other.fd;
        other.fd = -1;
    }
    return *this;
}

int CUniqueFd::Release() {
    const int held = fd;
    fd = -1;
    return held;
}

bool CUniqueFd::Close() {
    const int held = fd;
    // Cleared before the close, so the destructor cannot close the same number again, even when
    // close reports an error. With nothing held the result is false.
    fd = -1;
    return held >= 0 && ::close(held) == 0;
}

bool ReadAll(int fd, std::string& out) {
    std::array<char, 16384> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

bool ReadAtMost(int fd, std::size_t limit, std::string& out) {
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // Counts what `out` already held on entry. With a limit of 100 and 60 bytes in `out`, a
        // read of 40 passes and one of 41 fails, with none of its bytes appended.
        if (out.size() + static_cast<std::size_t>(n) > limit) {
            errno = EFBIG;
            return false;
        }
        out.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

namespace {

// Does nothing, but has to exist: the default action of a real-time signal ends the process, and
// an ignored signal would not interrupt flock.
extern "C" void OnLockTimer(int) {}

// A signal of its own, without SA_RESTART, so that its arrival ends a blocked flock.
int LockTimerSignal() {
    // The static initializer runs once, even with several threads calling; a failed installation
    // is remembered as -1.
    static const int number = [] {
        const int chosen = SIGRTMIN + 5;
        struct sigaction action {};
        action.sa_handler = OnLockTimer;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return ::sigaction(chosen, &action, nullptr) == 0 ? chosen : -1;
    }();
    return number;
}

timespec Timespec(std::chrono::nanoseconds span) {
    timespec out{};
    // 1500 ms becomes 1 s and 500000000 ns, which keeps tv_nsec below one second as the timer
    // calls require.
    out.tv_sec = static_cast<time_t>(span.count() / 1000000000);
    out.tv_nsec = static_cast<long>(span.count() % 1000000000);
    return out;
}

}  // namespace

bool LockWithin(int fd, int operation, std::chrono::milliseconds wait) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0) return true;
        if (errno != EINTR) break;
    }
    if (errno != EWOULDBLOCK) return false;
    // Waiting in the kernel, not polling: a poller would starve behind a process that takes
    // the lock again as soon as it lets it go. A timer signal to this thread ends the wait.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = LockTimerSignal();
    // The signal has to reach the very thread that blocks in flock; sent to the process, it could
    // interrupt another one.
    event._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
    timer_t timer{};
    if (event.sigev_signo < 0 || ::timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
        return false;
    }
    // Repeating after the deadline, in case the first signal came before flock began to wait.
    itimerspec when{};
    // A zero it_value would disarm the timer and leave flock blocked without end, so a wait of 0
    // becomes 1 ms.
    when.it_value = Timespec(std::max(wait, std::chrono::milliseconds{1}));
    when.it_interval = Timespec(std::chrono::milliseconds{10});
    bool locked = false;
    int error = EWOULDBLOCK;
    if (::timer_settime(timer, 0, &when, nullptr) == 0) {
        for (;;) {
            if (::flock(fd, operation) == 0) {
                locked = true;
                break;
            }
            if (errno != EINTR) {
                error = errno;
                break;
            }
            // Other signals can also interrupt flock, so EINTR alone does not mean time is up;
            // before the deadline the loop waits again.
            if (Clock::now() >= deadline) break;
        }
    } else {
        error = errno;
    }
    ::timer_delete(timer);
    // Set after timer_delete, which could overwrite errno.
    if (!locked) errno = error;
    return locked;
}

int OpenRegularForRead(const std::string& path) {
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return -1;
    struct stat info {};
    // Checks the open descriptor, not the path, so a file swapped in after the open cannot pass
    // for this one.
    if (::fstat(fd.Get(), &info) != 0) return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int held = fd.Get();
    static_cast<void>(fd.Release());
    return held;
}

std::string FileReason(const std::string& path, int error, std::size_t limit) {
    switch (error) {
        case EINVAL:
            return path + ": not a regular file";
        case EFBIG:
            return TooLargeReason(path, limit);
        case EWOULDBLOCK:
            return path + ": locked by another process";
        default:
            return path + ": " + SystemMessage(error);
    }
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, since retrying it could loop forever.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool WriteAllAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        // pwrite does not move the descriptor's own offset, so the position is carried here.
        offset += n;
    }
    return true;
}

bool MayWriteFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        return S_ISREG(info.st_mode) && (info.st_mode & 0222) != 0 &&
               ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
    }
    if (errno != ENOENT) return false;
    const std::size_t slash = path.rfind('/');
    // Keeps the slash, so "/a" gives "/" and not an empty name; "a" gives ".".
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return ::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

std::optional<std::string> RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string text(resolved);
    std::free(resolved);
    return text;
}

}  // namespace

std::string LinkTarget(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    return RealPath(path).value_or(path);
}

bool BelowRoot(const std::string& deviceRoot, const std::string& path) {
    const auto root = RealPath(deviceRoot.empty() ? "/" : deviceRoot);
    const auto folder = RealPath(FolderOf(path));
    if (!root || !folder) return false;
    return *root == "/" || *folder == *root || folder->rfind(*root + "/", 0) == 0;
}

std::string DeviceRoot(const HostConfig& config) {
    std::string root = config.deviceRoot.empty() ? "/var/lib/korvane" : config.deviceRoot;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace korvane::platform
