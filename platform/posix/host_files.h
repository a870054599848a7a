// SPDX-License-Identifier: MIT
#pragma once
// What the POSIX backends share about files: one owner of a descriptor, the read and write
// loops, the write-permission rule and the root of the device's tree.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/host_config.h"

namespace korvane::platform {

// Closes its descriptor on destruction; -1 holds nothing.
class CUniqueFd {
public:
    explicit CUniqueFd(int fd = -1) : fd(fd) {}
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    CUniqueFd(CUniqueFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    CUniqueFd& operator=(CUniqueFd&& other) noexcept;
    ~CUniqueFd();
    int Get() const { return fd; }
    // Hands the descriptor over to the caller.
    [[nodiscard]] int Release();
    // Reports the close, which is where some file systems report a failed write.
    bool Close();

private:
    int fd;
};

// Everything from the descriptor's current offset on; false on a read error.
bool ReadAll(int fd, std::string& out);
// The same, but false with errno EFBIG once more than `limit` bytes come, so that a device
// file or a file that grows without end costs no more than `limit`.
bool ReadAtMost(int fd, std::size_t limit, std::string& out);

// How long a file operation waits for another process's lock before it gives up: long enough
// for any edit of a file within the size limit, short enough that a stuck holder never keeps
// the device from answering or stopping.
inline constexpr std::chrono::milliseconds kFileLockWait{5000};
// flock(fd, operation) without blocking for more than `wait`; false with errno EWOULDBLOCK
// when the lock was still held by someone else then, or the flock error.
bool LockWithin(int fd, int operation, std::chrono::milliseconds wait);

// Opens `path` for reading without ever blocking (a FIFO, a device) and only when it is a
// regular file: the descriptor, or -1 with errno set (EINVAL for anything but a regular file).
int OpenRegularForRead(const std::string& path);

// "<path>: <reason>" for an errno value, with clear words for the cases this code sets itself.
// `limit` is the size limit that EFBIG stands for.
std::string FileReason(const std::string& path, int error, std::size_t limit = 0);
// The whole of `bytes` at the current offset, or at `offset` with WriteAllAt; false on an error.
bool WriteAll(int fd, std::string_view bytes);
bool WriteAllAt(int fd, std::string_view bytes, off_t offset);

// A file without any write bit stands for the Windows read-only attribute, which even an
// administrator's write respects; otherwise the ordinary permission check decides. A missing
// file counts as writable when its directory lets this process create it.
bool MayWriteFile(const std::string& path);

// The folder of `path`: "." without a '/', "/" for a file at the top.
std::string FolderOf(const std::string& path);

// Writing through a symbolic link updates its target and keeps the link: the target, all links
// resolved, when `path` is a link; `path` otherwise.
std::string LinkTarget(const std::string& path);
// Whether the folder of `path` is, all links resolved, `deviceRoot` or inside it.
bool BelowRoot(const std::string& deviceRoot, const std::string& path);

// The configuration's device root, or /var/lib/korvane; without trailing slashes, so that "/"
// gives the empty text.
std::string DeviceRoot(const HostConfig& config);

}  // namespace korvane::platform
