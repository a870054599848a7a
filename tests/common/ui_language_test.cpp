// SPDX-License-Identifier: MIT
#include "common/ui_language.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

// "zh" counts in either letter case, but only as a whole leading subtag: the text must end there
// or go on with '-', '_' or '@', so "zhx" and "kzh" are English. A null or empty `forced` defers
// to `system`; other values decide alone, so "C" beats "zh-CN".
TEST(ChooseUiLanguage, ChineseTagsGiveChineseEveryOtherEnglishAndTheVariableWins) {
    constexpr auto zh = UiLanguage::Chinese;
    constexpr auto en = UiLanguage::English;
    const struct {
        const char* forced;
        const char* system;
        UiLanguage expected;
    } cases[] = {
        {nullptr, "zh", zh},
        {nullptr, "zh-CN", zh},
        {nullptr, "zh_TW.UTF-8", zh},
        {nullptr, "ZH-Hans-CN", zh},
        {nullptr, "zh@pinyin", zh},
        {nullptr, "en_US.UTF-8", en},
        {nullptr, "de-DE", en},
        {nullptr, "C", en},
        {nullptr, "", en},
        {nullptr, "zhx", en},
        {nullptr, "z", en},
        {nullptr, "kzh", en},
        {"", "zh_CN", zh},
        {"en", "zh_CN.UTF-8", en},
        {"zh_CN", "en-US", zh},
        {"C", "zh-CN", en},
        {"zh", "", zh},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseUiLanguage(c.forced, c.system), c.expected)
            << (c.forced ? c.forced : "(unset)") << " / " << c.system;
    }
}

}  // namespace
}  // namespace korvane
