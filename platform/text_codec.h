// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace korvane::platform {

// The thread's ANSI code page. On POSIX it is UTF-8 and malformed input turns into U+FFFD.
std::u16string AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);

}  // namespace korvane::platform
