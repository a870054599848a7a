// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Lenient UTF-8 <-> UTF-16: a malformed UTF-8 sequence or an unpaired surrogate becomes U+FFFD,
// one replacement per maximal bad subpart, as the Unicode standard recommends.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace korvane
