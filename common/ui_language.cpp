// SPDX-License-Identifier: MIT
#include "common/ui_language.h"

namespace korvane {
namespace {

bool IsChineseTag(std::string_view tag) {
    const std::size_t end = tag.find_first_of("-_.@");
    const std::string_view language = tag.substr(0, end);
    return language.size() == 2 && (language[0] == 'z' || language[0] == 'Z') &&
           (language[1] == 'h' || language[1] == 'H');
}

}  // namespace

UiLanguage ChooseUiLanguage(const char* forced, std::string_view system) {
    const std::string_view tag = forced != nullptr && *forced != '\0' ? forced : system;
    return IsChineseTag(tag) ? UiLanguage::Chinese : UiLanguage::English;
}

}  // namespace korvane
