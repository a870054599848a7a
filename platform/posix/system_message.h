// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <system_error>

namespace korvane::platform {

// The system's words for an errno value: the one way this backend puts a failure of the
// system into text. Unlike std::strerror, safe on any thread.
inline std::string SystemMessage(int error) {
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace korvane::platform
