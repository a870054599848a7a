// SPDX-License-Identifier: MIT
#include "platform/text_codec.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace korvane::platform {

// Both directions use the calling thread's ANSI code page, so threads with different locales can
// convert differently.
std::u16string AnsiToWide(std::string_view ansi) { return ToWide(ansi, CP_THREAD_ACP); }
std::string WideToAnsi(std::u16string_view wide) { return ToNarrow(wide, CP_THREAD_ACP); }

}  // namespace korvane::platform
