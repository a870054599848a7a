// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/outcome.h"

namespace korvane::platform {

// Larger profile files read as missing and are never written, on every host.
inline constexpr std::size_t kMaxProfileFileBytes = std::size_t{64} << 20;

// Why a file larger than `limit` bytes (whole MiB) is not read.
inline std::string TooLargeReason(const std::string& path,
                                  std::size_t limit = kMaxProfileFileBytes) {
    return path + ": larger than the " + std::to_string(limit >> 20) +
           " MiB that this system reads";
}

struct ProfileEntryA {
    const char* key;
    const char* value;
};

// The Windows profile (INI) calls, with their argument conventions: terminated texts, null
// pointers where Windows allows them, results cut to the caller's buffer. Every call answers
// from the file as it is now: a backend may keep the answers of a file only while it stays
// unchanged.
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

    // The keys of one section written as one change of the file: a reader, or a process that
    // dies half-way, sees all of them or none. A backend without such a step writes them one by
    // one. True when every key was written.
    virtual bool WritePrivateProfileEntriesA(const char* section,
                                             std::span<const ProfileEntryA> entries,
                                             const char* file) {
        bool all = true;
        for (const ProfileEntryA& entry : entries) {
            all = WritePrivateProfileStringA(section, entry.key, entry.value, file) && all;
        }
        return all;
    }

    // Why the calling thread's last write call that returned false failed, naming the file and
    // the system's reason (a full disk, a read-only file system, no permission); "" when the
    // backend cannot tell. Only meaningful right after that call.
    virtual std::string LastWriteFailure() { return {}; }

    // Whether `file` can be read as a profile file now; a failure says why (missing, not a
    // regular file, too large, locked, no permission), naming it. Done also when the backend
    // cannot tell.
    virtual Outcome Readable(const char16_t* file) {
        static_cast<void>(file);
        return Outcome::Done();
    }
};

}  // namespace korvane::platform
