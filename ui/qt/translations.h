// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include "common/ui_language.h"

namespace korvane::qt {

// The language the window shows: KORVANE_LANG if set, else the user's first UI language as Qt
// reads it (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
UiLanguage ProgramLanguage();

// Puts the window's translation for `language` in place of the one installed before; false
// when it could not be loaded (the texts then stay the untranslated sources).
bool UseLanguage(UiLanguage language);

// The installed language's form of one of the window's source texts (UTF-8).
QString Tr(const char* source);

}  // namespace korvane::qt
