// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/outcome.h"
#include "platform/registry.h"

namespace korvane::platform {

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

// The connection name of adapter `adapterId` (UTF-8) from its connection key, in the ANSI code
// page that netsh reads: at most 63 UTF-16 units, as the name's 128-byte buffer holds with its
// terminator.
Result<std::string> ReadConnectionName(IRegistry& registry, const std::string& adapterId);

}  // namespace korvane::platform
