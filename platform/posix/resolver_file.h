// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_config.h"

namespace korvane::platform {

// The resolver file this process reads and edits: the configuration's, or /etc/resolv.conf.
std::string ResolverFilePath(const HostConfig& config);

// A resolver file is a few lines; anything larger is not one, and is neither read nor edited.
inline constexpr std::size_t kMaxResolverFileBytes = std::size_t{1} << 20;

// The address of a "nameserver" line as the C library reads it (keyword at the start of the
// line, then blanks, then the address up to a blank, ';' or '#'), or nullopt for any other line.
std::optional<std::string_view> NameserverOf(std::string_view line);

// The file's lines, each with its line end if it has one.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace korvane::platform
