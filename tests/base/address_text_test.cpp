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
    // A contiguous mask is a run of one bits from the top followed by zeros. No ones and no zeros
    // are its two ends, and 0x7FFFFFFF fails because its top bit is clear.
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

namespace korvane {
namespace {

TEST(Ipv4Block, ReadsBlocksAndSingleAddresses) {
    struct Case {
        const char* text;
        bool valid;
        std::uint32_t network, mask;
    };
    const Case cases[] = {
        {"10.66.0.0/24", true, 0x0A420000, 0xFFFFFF00},
        {"10.66.7.9/16", true, 0x0A420000, 0xFFFF0000},  // host bits cleared
        {"10.66.0.2", true, 0x0A420002, 0xFFFFFFFF},
        {"0.0.0.0/0", true, 0, 0},
        {"10.66.0.2/32", true, 0x0A420002, 0xFFFFFFFF},
        {"10.66.0.0/33", false, 0, 0},
        {"10.66.0.0/", false, 0, 0},
        {"10.66.0.0/-1", false, 0, 0},
        {"10.66.0.0/024", false, 0, 0},
        {"10.66.0/8", false, 0, 0},
        {"", false, 0, 0},
        {"/8", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto block = ParseIpv4Block(c.text);
        // An assertion that ends the test, because the lines below dereference the optional.
        ASSERT_EQ(block.has_value(), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(block->network, c.network) << c.text;
        EXPECT_EQ(block->mask, c.mask) << c.text;
    }
    const auto block = *ParseIpv4Block("10.66.0.0/24");
    EXPECT_TRUE(block.Contains(0x0A4200FF));
    EXPECT_FALSE(block.Contains(0x0A420100));
    // A zero mask compares no bits, so even the highest address is inside.
    EXPECT_TRUE(ParseIpv4Block("0.0.0.0/0")->Contains(0xFFFFFFFF));
}

}  // namespace
}  // namespace korvane
