// SPDX-License-Identifier: MIT
#include "platform/windows_path.h"

namespace korvane::platform {

// The system opens its own paths: drive letters need no mapping here.
std::string HostPath(const HostConfig& /*config*/, std::string_view utf8Path) {
    return std::string(utf8Path);
}

}  // namespace korvane::platform
