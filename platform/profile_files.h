// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace korvane::platform {

// The Windows profile (INI) calls, with their argument conventions: terminated texts, null
// pointers where Windows allows them, results cut to the caller's buffer. Every call reads the
// file afresh; nothing is cached between calls.
class IProfileFiles {
public:
    virtual ~IProfileFiles() = default;

    virtual std::uint32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key,
                                                std::int32_t defaultValue,
                                                const char16_t* file) = 0;
    virtual std::uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                                   const char16_t* defaultValue, char16_t* buffer,
                                                   std::uint32_t size, const char16_t* file) = 0;
    virtual std::uint32_t GetPrivateProfileStringA(const char* section, const char* key,
                                                   const char* defaultValue, char* buffer,
                                                   std::uint32_t size, const char* file) = 0;
    virtual bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                            const char16_t* value, const char16_t* file) = 0;
    virtual bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                            const char* file) = 0;
};

}  // namespace korvane::platform
