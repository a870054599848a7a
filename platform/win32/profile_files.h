// SPDX-License-Identifier: MIT
#pragma once

#include "platform/profile_files.h"

namespace korvane::platform {

// The system's own profile calls. A write whose section, key or value could add a line, a
// section or a key of its own (CR or LF anywhere, ']' in the section, '=' in the key, a key
// that starts with '[' or ';') writes nothing and returns false: the system would write it raw.
class CWin32ProfileFiles final : public IProfileFiles {
public:
    std::uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key,
                                        std::int32_t defaultValue, const char16_t* file) override;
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
    // Per thread, as the system's last error is.
    std::string LastWriteFailure() override;
    Outcome Readable(const char16_t* file) override;
};

}  // namespace korvane::platform
