// SPDX-License-Identifier: MIT
#pragma once
// What the POSIX backends share about files: one owner of a descriptor, the read and write
// loops, the write-permission rule and the root of the device's tree.

#include <sys/types.h>

#include <string>
#include <string_view>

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
    // Reports the close, which is where some file systems report a failed write.
    bool Close();

private:
    int fd;
};

// Everything from the descriptor's current offset on; false on a read error.
bool ReadAll(int fd, std::string& out);
// The whole of `bytes` at the current offset, or at `offset` with WriteAllAt; false on an error.
bool WriteAll(int fd, std::string_view bytes);
bool WriteAllAt(int fd, std::string_view bytes, off_t offset);

// A file without any write bit stands for the Windows read-only attribute, which even an
// administrator's write respects; otherwise the ordinary permission check decides. A missing
// file counts as writable when its directory lets this process create it.
bool MayWriteFile(const std::string& path);

// $KORVANE_ROOT, read at every call, or /var/lib/korvane; without trailing slashes, so that
// "/" gives the empty text.
std::string KorvaneRoot();

}  // namespace korvane::platform
