// SPDX-License-Identifier: MIT
// The texts a user types for set-address and --wait.
#include "cli/address_args.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/address_text.h"

namespace korvane::cli {
namespace {

using ::testing::ElementsAreArray;

TEST(AddressArgsTest, MacSpellingsBecomeTwelveLowercaseDigitsAndNothingElseIsAMac) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"02:88:ab:00:00:03", "0288ab000003"},
        {"02-88-AB-00-00-03", "0288ab000003"},
        {"0288AB000003", "0288ab000003"},
        {"0288ab000003", "0288ab000003"},
        {"Aa:bB:cC:dD:eE:fF", "aabbccddeeff"},
        {"02:88-ab:00:00:03", std::nullopt},   // mixed separators
        {"02:88:ab:00:00:0", std::nullopt},    // a digit short
        {"02:88:ab:00:00:003", std::nullopt},  // a digit too many
        {"0288ab00000g", std::nullopt},
        {"0288.ab00.0003", std::nullopt},
        {"02 88 ab 00 00 03", std::nullopt},
        {"028:8ab:000:003:", std::nullopt},  // 17 characters, separators misplaced
        {"", std::nullopt},
        {"m", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(NormaliseMac(text), expected) << text;
    }
}

TEST(AddressArgsTest, WaitIsPlainDecimalSecondsWithinTheRange) {
    using std::chrono::milliseconds;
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
    EXPECT_EQ(SecondsText(std::chrono::milliseconds(3000)), "3");
    EXPECT_EQ(SecondsText(std::chrono::milliseconds(500)), "0.5");
    EXPECT_EQ(SecondsText(std::chrono::milliseconds(1050)), "1.05");
    EXPECT_EQ(SecondsText(std::chrono::milliseconds(0)), "0");
}

TEST(AddressArgsTest, APrefixLengthGivesTheMask) {
    struct Case {
        std::string text;
        bool valid;
        std::string address;
        std::optional<std::string> mask;
    };
    const Case cases[] = {
        {"10.1.2.3/16", true, "10.1.2.3", "255.255.0.0"},
        {"10.1.2.3/24", true, "10.1.2.3", "255.255.255.0"},
        {"10.1.2.3/25", true, "10.1.2.3", "255.255.255.128"},
        {"10.1.2.3/32", true, "10.1.2.3", "255.255.255.255"},
        {"10.1.2.3/0", true, "10.1.2.3", "0.0.0.0"},
        {"10.1.2.3", true, "10.1.2.3", std::nullopt},
        {"10.1.2.3/33", false, "", std::nullopt},
        {"10.1.2.3/", false, "", std::nullopt},
        {"10.1.2.3/-1", false, "", std::nullopt},
        {"10.1.2.3/255.255.0.0", false, "", std::nullopt},
        {"10.1.2.3/016", false, "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = SplitPrefix(c.text);
        ASSERT_EQ(got.has_value(), c.valid) << c.text;
        if (!got) continue;
        EXPECT_EQ(got->address, c.address) << c.text;
        EXPECT_EQ(got->mask, c.mask) << c.text;
    }
}

// Settings that cannot work at all are refused before this (CheckWorkableSetting's table).
TEST(AddressArgsTest, WarnsOfGatewaysThatHardlyAnybodyMeans) {
    struct Case {
        const char *ip, *mask, *gateway;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"10.66.0.77", "255.255.255.0", "10.66.0.1", {}},
        {"10.66.0.77", "255.255.255.0", "0.0.0.0", {}},  // no default route
        {"10.66.0.77", "128.0.0.0", "10.66.0.1", {}},
        {"10.66.0.77",
         "255.255.255.0",
         "10.67.0.1",
         {"gateway 10.67.0.1 is outside 10.66.0.77/255.255.255.0"}},
        {"10.66.0.77", "255.255.255.254", "10.66.0.76", {}},  // /31: both addresses are hosts
        {"10.66.0.76", "255.255.255.254", "10.66.0.77", {}},
        {"10.66.0.77", "255.255.255.255", "0.0.0.0", {}},
        {"10.66.0.77",
         "255.255.255.255",
         "10.66.0.1",
         {"gateway 10.66.0.1 is outside 10.66.0.77/255.255.255.255"}},
        {"10.66.1.0", "255.255.0.0", "10.66.0.1", {}},  // .0 inside a /16 is a host
    };
    for (const auto& c : cases) {
        EXPECT_THAT(
            PlausibilityWarnings(*ParseIpv4(c.ip), *ParseIpv4(c.mask), *ParseIpv4(c.gateway)),
            ElementsAreArray(c.warnings))
            << c.ip << " " << c.mask << " " << c.gateway;
    }
}

}  // namespace
}  // namespace korvane::cli
