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

}  // namespace
}  // namespace korvane
