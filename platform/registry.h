// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/outcome.h"
#include "platform/host_config.h"

namespace korvane::platform {

// Which of the system's two registries of a 64-bit Windows a key is in. Where the registry is
// a file there is one, the 64-bit view; on a 32-bit system both name the one registry.
enum class RegistryView {
    Bits64,  // KEY_WOW64_64KEY: what 64-bit programs see
    Bits32,  // KEY_WOW64_32KEY: what 32-bit programs see (WOW6432Node)
};

inline const char* RegistryViewText(RegistryView view) {
    return view == RegistryView::Bits64 ? "64-bit view" : "32-bit view";
}

// One open registry key; closing is the object's destruction.
class IRegistryKey {
public:
    virtual ~IRegistryKey() = default;
    // Copies a string value's data, its terminating NUL unit included, into `buffer` and sets
    // `size` to the bytes copied. False when the value is absent or its data needs more than
    // `buffer.size()` bytes; the buffer's content is then unspecified.
    virtual bool QueryValue(std::u16string_view name, std::span<std::uint8_t> buffer,
                            std::uint32_t& size) = 0;
    // Sets `name` to the string `value` (REG_SZ), in one step; fails with the reason.
    virtual Outcome SetStringValue(std::u16string_view name, std::u16string_view value) = 0;
};

class IRegistry {
public:
    virtual ~IRegistry() = default;
    // Opens `path` (backslash-separated) below HKEY_LOCAL_MACHINE in `view` with full access.
    // Fails when the key is missing or this process may not write it, the reason naming the
    // file or key for the administrator (empty where the backend cannot tell); a key opened is
    // never null.
    virtual Result<std::unique_ptr<IRegistryKey>> OpenLocalMachineKey(std::u16string_view path,
                                                                      RegistryView view) = 0;
    // The same, but a missing key, and the keys above it, are created first.
    virtual Result<std::unique_ptr<IRegistryKey>> CreateLocalMachineKey(std::u16string_view path,
                                                                        RegistryView view) = 0;
    // Opens `path` to read only: it opens also where this process may not change the key.
    // Setting a value through it may fail. A backend without such an open opens with full
    // access.
    virtual Result<std::unique_ptr<IRegistryKey>> OpenLocalMachineKeyToRead(
        std::u16string_view path, RegistryView view) {
        return OpenLocalMachineKey(path, view);
    }
};

// Where HKEY_LOCAL_MACHINE is kept when it is a file of its own; "" where the system keeps it.
std::string RegistryFilePath(const HostConfig& config);

}  // namespace korvane::platform
