// SPDX-License-Identifier: MIT
#include "platform/text_codec.h"

#include <gtest/gtest.h>

namespace korvane::platform {
namespace {

// The Windows code page is tested with its backend.
TEST(TextCodec, TheAnsiCodePageIsUtf8) {
    EXPECT_EQ(AnsiToWide(""), u"");
    EXPECT_EQ(WideToAnsi(u""), "");
    EXPECT_EQ(AnsiToWide("\xE4\xB8\xAD"
                         "1"),
              u"\u4e2d"
              "1");
    EXPECT_EQ(WideToAnsi(u"\u4e2d"
                         "1"),
              "\xE4\xB8\xAD"
              "1");
    EXPECT_EQ(AnsiToWide("\xFE"), u"\uFFFD");
}

}  // namespace
}  // namespace korvane::platform
