// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace korvane::platform {

// The user's UI language as the system names it ("zh-CN", "en-US"): Windows' user default UI
// language. None where the system keeps no such setting for a program's own texts (POSIX).
std::optional<std::string> UserUiLanguage();

}  // namespace korvane::platform
