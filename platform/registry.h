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

// One open registry key; closing is the object's destruction.
class IRegistryKey {
public:
    virtual ~IRegistryKey() = default;
    // Copies a string value's data, its terminating NUL unit included, into `buffer` and sets
    // `size` to the bytes copied. False when the value is absent or its data needs more than
    // `buffer.size()` bytes; the buffer's content is then unspecified.
    virtual bool QueryValue(std::u16string_view name, std::span<std::uint8_t> buffer,
                            std::uint32_t& size) = 0;
};

// Where Windows keeps the connection of network adapter `adapterId`; its "Name" value is the
// connection's name. The path as the system writes it ends in a backslash, which the registry
// ignores.
inline constexpr std::u16string_view kConnectionKeyHead =
    u"SYSTEM\\ControlSet001\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\";
inline constexpr std::u16string_view kConnectionKeyTail = u"\\Connection";
inline std::u16string ConnectionKeyPath(std::u16string_view adapterId) {
    return std::u16string(kConnectionKeyHead) + std::u16string(adapterId) +
           std::u16string(kConnectionKeyTail) + u"\\";
}

class IRegistry {
public:
    virtual ~IRegistry() = default;
    // Opens `path` (backslash-separated) below HKEY_LOCAL_MACHINE with full access. Fails when
    // the key is missing or this process may not write it, the reason naming the file or key for
    // the administrator (empty where the backend cannot tell); a key opened is never null.
    virtual Result<std::unique_ptr<IRegistryKey>> OpenLocalMachineKey(std::u16string_view path) = 0;
};

// Where HKEY_LOCAL_MACHINE is kept when it is a file of its own; "" where the system keeps it.
std::string RegistryFilePath(const HostConfig& config);

}  // namespace korvane::platform
