// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "platform/host_config.h"

namespace korvane::platform {

// Turns a path as the system writes it (D:\encoder\Encoder.cfg) into one the host can open.
// On POSIX a drive path maps below the configuration's device root as
// <root>/<lower-case drive letter>/<rest with '/' for '\'>; any other path stays as it is.
std::string HostPath(const HostConfig& config, std::string_view utf8Path);

}  // namespace korvane::platform
