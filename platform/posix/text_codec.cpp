// SPDX-License-Identifier: MIT
#include "platform/text_codec.h"

#include "base/utf.h"

namespace korvane::platform {

// The ANSI code page of a POSIX host is UTF-8.
std::u16string AnsiToWide(std::string_view ansi) { return Utf8ToUtf16(ansi); }
std::string WideToAnsi(std::u16string_view wide) { return Utf16ToUtf8(wide); }

}  // namespace korvane::platform
