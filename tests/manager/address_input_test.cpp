// SPDX-License-Identifier: MIT
// The texts of an address change as a user writes them.
#include "manager/address_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/address_text.h"

namespace korvane {
namespace {

using ::testing::ElementsAreArray;

TEST(AddressInputTest, MacSpellingsBecomeTwelveLowercaseDigitsAndNothingElseIsAMac) {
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


TEST(AddressInputTest, APrefixLengthGivesTheMask) {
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

// The same reading for set-address's options and a plan's cells, each failure named as its
// writer knows the field.
TEST(AddressInputTest, WrittenAddressesAreReadOnceAndFailuresNameTheFieldAsWritten) {
    struct Case {
        Ipv4Settings written;
        std::string options;  // the failure as options, "" when read
        std::string cells;    // as a plan's cells
        const char* ip = "10.66.0.77";
        const char* mask = "255.255.0.0";
        const char* gateway = "10.66.0.1";
    };
    const std::string notDotted = "' is not a dotted-quad IPv4 address";
    const Case cases[] = {
        {{"10.66.0.77", "255.255.0.0", "10.66.0.1", "x"}, "", ""},
        {{"10.66.0.77/16", "", "10.66.0.1", ""}, "", ""},
        {{"10.66.0.77/16", "255.255.0.0", "10.66.0.1", ""}, "", ""},
        // The mask a length gives, written out in another spelling, is the same mask.
        {{"10.66.0.77/16", "255.255.000.0", "10.66.0.1", ""}, "", ""},
        {{"010.066.0.077", "255.255.0.0", "10.66.0.001", ""}, "", ""},
        {{"10.66.0.77/33", "", "10.66.0.1", ""},
         "--ip: '10.66.0.77/33': the prefix length after '/' must be 0 to 32",
         "ip '10.66.0.77/33': the prefix length after '/' must be 0 to 32"},
        {{"10.66.0.77/24", "255.255.0.0", "10.66.0.1", ""},
         "--ip 10.66.0.77/24 gives mask 255.255.255.0 but --mask is '255.255.0.0'",
         "ip 10.66.0.77/24 gives mask 255.255.255.0 but mask is '255.255.0.0'"},
        {{"10.66.0.77", "", "10.66.0.1", ""},
         "--mask is required unless --ip gives a prefix length (A/len)",
         "mask '" + notDotted},
        {{"10.66.0.256", "255.255.0.0", "10.66.0.1", ""}, "--ip: '10.66.0.256" + notDotted,
         "ip '10.66.0.256" + notDotted},
        {{"10.66.0.77", "255.255.0.0 ", "10.66.0.1", ""}, "--mask: '255.255.0.0 " + notDotted,
         "mask '255.255.0.0 " + notDotted},
        {{"10.66.0.77", "255.255.0.0", "", ""}, "--gateway: '" + notDotted,
         "gateway '" + notDotted},
        // Shown safe for a terminal.
        {{"10.66.0.77", "255.255.0.0", "\x1b[2J", ""}, "--gateway: '?[2J" + notDotted,
         "gateway '?[2J" + notDotted},
    };
    for (const auto& c : cases) {
        for (const WrittenAs as : {WrittenAs::Options, WrittenAs::Cells}) {
            SCOPED_TRACE(c.written.ip + " " + c.written.mask + " " + c.written.gateway +
                         (as == WrittenAs::Options ? " options" : " cells"));
            const std::string& failure = as == WrittenAs::Options ? c.options : c.cells;
            const Result<WrittenAddresses> read = ReadWrittenAddresses(c.written, as);
            ASSERT_EQ(read.done(), failure.empty());
            EXPECT_EQ(read.reason(), failure);
            if (!read) continue;
            EXPECT_EQ(read->ip.Text(), c.ip);
            EXPECT_EQ(read->mask.Text(), c.mask);
            EXPECT_EQ(read->gateway.Text(), c.gateway);
        }
    }
    EXPECT_EQ(NotDottedQuad("dns", "1.2.3", WrittenAs::Options), "--dns: '1.2.3" + notDotted);
    EXPECT_EQ(NotDottedQuad("dns", "1.2.3", WrittenAs::Cells), "dns '1.2.3" + notDotted);
}

// Settings that cannot work at all are refused before this (CheckWorkableSetting's table).
TEST(AddressInputTest, WarnsOfGatewaysThatHardlyAnybodyMeans) {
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
}  // namespace korvane
