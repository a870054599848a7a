// SPDX-License-Identifier: MIT
#include "platform/user_language.h"

#include <windows.h>

namespace korvane::platform {

std::optional<std::string> UserUiLanguage() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = L"";
    if (::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                           LOCALE_NAME_MAX_LENGTH, 0) == 0) {
        return std::string();
    }
    // Locale names are ASCII.
    std::string tag;
    for (const wchar_t* c = name; *c != L'\0'; ++c) tag += static_cast<char>(*c & 0x7F);
    return tag;
}

}  // namespace korvane::platform
