// SPDX-License-Identifier: MIT
#include "base/address_text.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(DottedDecimal, AcceptsOnlyFourGroupsOfAtMostThreeDigits) {
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"0.0.0.0", true},    {"255.255.255.255", true},
        {"10.66.0.1", true},  {"010.001.000.009", true},
        {"256.0.0.1", false}, {"1.2.3", false},
        {"1.2.3.4.5", false}, {"1..2.3", false},
        {"1.2.3.4 ", false},  {" 1.2.3.4", false},
        {"1.2.3.4x", false},  {"0001.2.3.4", false},
        {"+1.2.3.4", false},  {"", false},
        {"1.2.3.", false},    {"1.2.3.4;", false},
        {"a.b.c.d", false},   {"1.2.3.-4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsDottedDecimal(c.text), c.valid) << c.text;
    EXPECT_EQ(ParseDottedDecimal("10.0.200.3"), (std::array<int, 4>{10, 0, 200, 3}));
}

TEST(DottedDecimal, PlainTextsHaveNoLeadingZeros) {
    const std::pair<const char*, bool> cases[] = {
        {"0.0.0.0", true},    {"10.0.100.9", true}, {"255.255.255.255", true},
        {"010.1.1.1", false}, {"1.1.1.01", false},  {"1.00.1.1", false},
        {"1.1.1.1.", false},  {"1.1.1", false},     {"1.1.1.1 ", false},
    };
    for (const auto& [text, plain] : cases) EXPECT_EQ(IsPlainDottedDecimal(text), plain) << text;
}

TEST(AddressClasses, MasksAndUnicastAddresses) {
    EXPECT_TRUE(IsContiguousMask(0));
    EXPECT_TRUE(IsContiguousMask(0xFFFFFFFF));
    EXPECT_TRUE(IsContiguousMask(0xFFFFFF00));
    EXPECT_TRUE(IsContiguousMask(0x80000000));
    EXPECT_FALSE(IsContiguousMask(0xFF00FF00));
    EXPECT_FALSE(IsContiguousMask(0x7FFFFFFF));
    EXPECT_FALSE(IsContiguousMask(0xFFFFFF01));
    const std::pair<std::uint32_t, bool> addresses[] = {
        {0x0A000001, true},  {0x01000000, true},  {0xDFFFFFFF, true},  {0x00000000, false},
        {0x00FFFFFF, false}, {0x7F000001, false}, {0xE0000001, false}, {0xEFFFFFFF, false},
        {0xF0000001, false}, {0xFFFFFFFF, false},
    };
    for (const auto& [address, unicast] : addresses) {
        EXPECT_EQ(IsUnicastAddress(address), unicast) << FormatIpv4(address);
    }
}

}  // namespace
}  // namespace korvane
