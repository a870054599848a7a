// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace korvane::platform {

// char16_t and wchar_t are the same UTF-16 units on Windows; the system calls take wchar_t.
inline const wchar_t* AsWide(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}
inline wchar_t* AsWide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

// Text between the two encodings of this host, with `codePage` one of the system's code pages.
std::u16string ToWide(std::string_view narrow, unsigned codePage);
std::string ToNarrow(std::u16string_view wide, unsigned codePage);

// The system's words for an error code, in UTF-8.
std::string SystemMessage(unsigned long code);

}  // namespace korvane::platform
