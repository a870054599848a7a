// SPDX-License-Identifier: MIT
#include "base/utf.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Conversions, KnownTextsBothWays) {
    struct Case {
        std::u16string wide;
        std::string utf8;
    };
    const Case cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00e9", "\xC3\xA9"},
        {u"\u4e2d", "\xE4\xB8\xAD"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"无法通信端口",
         "\xE6\x97\xA0\xE6\xB3\x95\xE9\x80\x9A\xE4\xBF\xA1\xE7\xAB\xAF\xE5\x8F\xA3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16ToUtf8(c.wide), c.utf8);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide);
    }
    EXPECT_EQ(Utf16ToUtf8(u"abc").size(), 3u);
}

// The text's whole length is converted; a NUL is a character like any other.
TEST(Conversions, EmbeddedNulIsConvertedLikeAnyOtherCharacter) {
    EXPECT_EQ(Utf8ToUtf16(std::string("ab\0cd", 5)), std::u16string(u"ab\0cd", 5));
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"ab\0cd", 5)), std::string("ab\0cd", 5));
}

TEST(Conversions, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string wide;
    };
    // A cut-off but so far valid sequence becomes one U+FFFD: E4 B8 gives one. Bytes that cannot
    // start or continue a valid sequence are replaced one by one, so C0 AF gives two and the
    // encoded surrogate ED A0 80 gives three.
    const Case cases[] = {
        {"lone continuation",
         "a\x80"
         "b",
         u"a\uFFFDb"},
        {"truncated sequence", "\xE4\xB8", u"\uFFFD"},
        {"truncated then ASCII", "\xE4\xB8z", u"\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead", "\xFF", u"\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide) << c.name;
    // An unpaired surrogate becomes EF BF BD, the UTF-8 form of U+FFFD. In the next check the unit
    // after it is kept.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDC00), u'a'}),
              "\xEF\xBF\xBD"
              "a");
}

}  // namespace
}  // namespace korvane
