// SPDX-License-Identifier: MIT
#include "platform/win32/wide_text.h"

#include <windows.h>

#include <climits>

#include "base/utf.h"

namespace korvane::platform {

// Converts text between UTF-16 and a given code page, and words system errors as UTF-8. Each
// conversion calls the system twice, first for the length and then to fill a string of that size.
// Empty input, input longer than INT_MAX and failure all give an empty string, so callers can't
// tell them apart.
std::u16string ToWide(std::string_view narrow, unsigned codePage) {
    if (narrow.empty() || narrow.size() > INT_MAX) return {};
    const int size = static_cast<int>(narrow.size());
    const int units = ::MultiByteToWideChar(codePage, 0, narrow.data(), size, nullptr, 0);
    if (units <= 0) return {};
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    if (::MultiByteToWideChar(codePage, 0, narrow.data(), size, AsWide(wide.data()), units) !=
        units) {
        return {};
    }
    return wide;
}

std::string ToNarrow(std::u16string_view wide, unsigned codePage) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int size = static_cast<int>(wide.size());
    const wchar_t* units = reinterpret_cast<const wchar_t*>(wide.data());
    const int bytes = ::WideCharToMultiByte(codePage, 0, units, size, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return {};
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    if (::WideCharToMultiByte(codePage, 0, units, size, narrow.data(), bytes, nullptr, nullptr) !=
        bytes) {
        return {};
    }
    return narrow;
}

std::string SystemMessage(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system writes a pointer into `text`, which LocalFree must release.
    // IGNORE_INSERTS leaves sequences such as %1 alone, as no arguments are passed.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string words;
    if (n > 0 && text != nullptr) words.assign(reinterpret_cast<const char16_t*>(text), n);
    if (text != nullptr) ::LocalFree(text);
    // Code 5 in English, "Access is denied." plus a line break, becomes "Access is denied", ready
    // to end a longer message.
    while (!words.empty() && (words.back() == u'\n' || words.back() == u'\r' ||
                              words.back() == u' ' || words.back() == u'.')) {
        words.pop_back();
    }
    if (words.empty()) return "error " + std::to_string(code);
    return Utf16ToUtf8(words);
}

}  // namespace korvane::platform
