// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace korvane::platform {

// Turns a path as the system writes it (D:\encoder\Encoder.cfg) into one the host can open.
// On POSIX a drive path maps below $KORVANE_ROOT (default /var/lib/korvane) as
// <root>/<lower-case drive letter>/<rest with '/' for '\'>; any other path stays as it is.
std::string HostPath(std::string_view utf8Path);

// Moves the tree that drive paths and the registry file live in, for this process and the
// programs it starts.
void SetDeviceRoot(const std::string& root);

}  // namespace korvane::platform
