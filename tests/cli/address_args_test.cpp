// SPDX-License-Identifier: MIT
// The wait a user types for --wait.
#include "cli/address_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvane::cli {
namespace {

TEST(AddressArgsTest, WaitIsPlainDecimalSecondsWithinTheRange) {
    using std::chrono::milliseconds;
    // A nullopt stands for a text that is refused. The upper bound is inclusive and exact to the
    // millisecond: 3600 gives 3,600,000 ms, while 3600.001 would be 3,600,001 ms and is refused.
    // Digits may be missing on one side of the point but not on both, so ".25" and "2." pass and a
    // lone point fails.
    const std::pair<const char*, std::optional<milliseconds>> cases[] = {
        {"0", milliseconds(0)},
        {"3", milliseconds(3000)},
        {"0.5", milliseconds(500)},
        {".25", milliseconds(250)},
        {"2.", milliseconds(2000)},
        {"1.0009", milliseconds(1000)},  // below a millisecond is dropped
        {"3600", milliseconds(3'600'000)},
        {"3600.0", milliseconds(3'600'000)},
        {"3600.001", std::nullopt},
        {"3601", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1e308", std::nullopt},
        {"1e1", std::nullopt},
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"0x10", std::nullopt},
        {"1.2.3", std::nullopt},
        {".", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"three", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ParseWaitSeconds(text), expected) << text;
    }
    // SecondsText goes the other way and drops trailing zeros: 1050 ms is "1.05", not "1.050", and
    // 3000 ms has no point.
    EXPECT_EQ(SecondsText(std::chrono::milliseconds(3000)), "3");
    EXPECT_EQ(SecondsText(std::chrono::milliseconds(500)), "0.5");
    EXPECT_EQ(SecondsText(std::chrono::milliseconds(1050)), "1.05");
    EXPECT_EQ(SecondsText(std::chrono::milliseconds(0)), "0");
}

}  // namespace
}  // namespace korvane::cli
