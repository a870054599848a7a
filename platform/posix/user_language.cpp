// SPDX-License-Identifier: MIT
#include "platform/user_language.h"

namespace korvane::platform {

std::optional<std::string> UserUiLanguage() { return std::nullopt; }

}  // namespace korvane::platform
