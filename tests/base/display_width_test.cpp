// SPDX-License-Identifier: MIT
#include "base/display_width.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace korvane {
namespace {

TEST(DisplayWidth, ColumnsAsATerminalShowsThem) {
    struct Case {
        std::string text;
        std::size_t columns;
    };
    const Case cases[] = {
        {"", 0},
        {"0011223344AA", 12},
        {"255.255.255.255", 15},
        {"caf\xC3\xA9", 4},               // é precomposed
        {"cafe\xCC\x81", 4},              // e and a combining acute
        {"\xE4\xB8\xAD\xE6\x96\x87", 4},  // two CJK ideographs
        {"\xEA\xB0\x80", 2},              // a Hangul syllable
        {"\xEF\xBC\xA1", 2},              // a fullwidth A
        {"a\xF0\x9F\x98\x80"
         "b",
         4},                          // an emoji
        {"x\xE2\x80\x8By", 2},        // a zero width space
        {"\xE2\x86\x92", 1},          // the arrow of old → new
        {"\xC3", 1},                  // a lead byte cut off
        {"\xFF\xFE", 2},              // no UTF-8 at all
        {"\xE0\x80\xAF", 3},          // an overlong form: three bad bytes
        {"\xED\xA0\x80", 3},          // a surrogate
        {"\xF4\x90\x80\x80", 4},      // beyond U+10FFFF
        {std::string("a\0b", 3), 2},  // a NUL shows nothing
    };
    for (const Case& c : cases) EXPECT_EQ(DisplayWidth(c.text), c.columns) << c.text;
}

TEST(DisplayWidth, RangeEdgesOfWideAndZeroWidth) {
    const std::pair<char32_t, std::size_t> edges[] = {
        {0x9F, 0},   {0xA0, 1},   {0x02FF, 1}, {0x0300, 0}, {0x036F, 0},  {0x0370, 1},
        {0x10FF, 1}, {0x1100, 2}, {0x115F, 2}, {0x1160, 0}, {0x3FFFD, 2}, {0x3FFFE, 1},
    };
    for (const auto& [c, columns] : edges)
        EXPECT_EQ(CodePointWidth(c), columns) << std::hex << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace korvane
