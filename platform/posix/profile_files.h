// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>

#include "platform/host_config.h"
#include "platform/profile_files.h"

namespace korvane::platform {

// The profile calls on POSIX. The ANSI code page is UTF-8; a file that begins FF FE is UTF-16LE
// and stays so. Files are edited in place (every byte outside the changed line is kept) and
// replaced atomically. File names go through HostPath with the configuration's device root
// first. Safe to share between threads.
//
// Files are opened without blocking and only when they are regular files. Each
// read-modify-replace holds flock(LOCK_EX) on the file, taken again when the path was
// replaced meanwhile; reads take flock(LOCK_SH); neither waits longer than kFileLockWait. The
// new file is put in place by PutWholeFile, as every whole file of this backend is. A file is
// read again only when its identity, size or times changed (or changed too recently to tell),
// so changes made by other processes are seen at once.
class CPosixProfileFiles final : public IProfileFiles {
public:
    explicit CPosixProfileFiles(const HostConfig& config = {});
    ~CPosixProfileFiles() override;

    std::uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key,
                                        std::int32_t defaultValue, const char16_t* file) override;
    // A null section lists the section names, a null key the key names of the section, each
    // name terminated, the list ended by one more terminator; a cut list returns size - 2.
    std::uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                           const char16_t* defaultValue, char16_t* buffer,
                                           std::uint32_t size, const char16_t* file) override;
    std::uint32_t GetPrivateProfileStringA(const char* section, const char* key,
                                           const char* defaultValue, char* buffer,
                                           std::uint32_t size, const char* file) override;
    bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                    const char16_t* value, const char16_t* file) override;
    bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                    const char* file) override;
    bool WritePrivateProfileEntriesA(const char* section, std::span<const ProfileEntryA> entries,
                                     const char* file) override;
    // Per thread, as the system's last error is.
    std::string LastWriteFailure() override;
    Outcome Readable(const char16_t* file) override;

    struct Cache;

private:
    std::unique_ptr<Cache> cache;
};

}  // namespace korvane::platform
