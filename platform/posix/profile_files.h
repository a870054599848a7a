// SPDX-License-Identifier: MIT
#pragma once

#include "platform/profile_files.h"

namespace korvane::platform {

// The profile calls on POSIX. The ANSI code page is UTF-8; a file that begins FF FE is UTF-16LE
// and stays so. Files are edited in place (every byte outside the changed line is kept) and
// replaced atomically. File names go through HostPath first. Stateless, so safe to share
// between threads; nothing is cached, so changes made by other processes are seen at once.
class CPosixProfileFiles final : public IProfileFiles {
public:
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
};

}  // namespace korvane::platform
