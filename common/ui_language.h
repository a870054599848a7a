// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace korvane {

// The two languages the window and korvanectl's messages are written in: the documents'
// Chinese texts, and English for everyone else.
enum class UiLanguage { Chinese, English };

// The language for a user: `forced` (KORVANE_LANG; null or empty: not set) wins, else the
// user's UI language `system`. A tag whose language is "zh" ("zh", "zh-CN", "zh_TW.UTF-8",
// "zh-Hans") is Chinese, any other (an empty one, "C" and "POSIX" included) English.
UiLanguage ChooseUiLanguage(const char* forced, std::string_view system);

}  // namespace korvane
