// SPDX-License-Identifier: MIT
#include "base/ipv4_settings.h"

#include <gtest/gtest.h>
#include <type_traits>

namespace korvane {
namespace {

using Entries = std::vector<std::string>;

TEST(Ipv4Address, ReadsOnlyFourNumbersAndWritesThemPlain) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> value;  // none: refused
        const char* shown;                   // its text once read
    };
    const Case cases[] = {
        {"0.0.0.0", 0u, "0.0.0.0"},
        {"255.255.255.255", 0xFFFFFFFFu, "255.255.255.255"},
        {"10.66.0.1", 0x0A420001u, "10.66.0.1"},
        // Leading zeros read as decimal, never octal, and are gone from the text.
        {"010.002.000.009", 0x0A020009u, "10.2.0.9"},
        {"256.0.0.1", std::nullopt, ""},
        {"1.2.3.256", std::nullopt, ""},
        {"0001.2.3.4", std::nullopt, ""},
        {" 1.2.3.4", std::nullopt, ""},
        {"1.2.3.4 ", std::nullopt, ""},
        {"1. 2.3.4", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"1.2.3", std::nullopt, ""},
        {"1.2.3.4.5", std::nullopt, ""},
        {"1..2.3", std::nullopt, ""},
        {"1.2.3.4,", std::nullopt, ""},
        {"1.2.3.4;5.6.7.8", std::nullopt, ""},
        {"-1.2.3.4", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        const std::optional<Ipv4Address> read = Ipv4Address::Parse(c.text);
        ASSERT_EQ(read.has_value(), c.value.has_value());
        if (!read) continue;
        EXPECT_EQ(read->Value(), *c.value);
        EXPECT_EQ(read->Text(), c.shown);
        EXPECT_EQ(Ipv4Address::Parse(read->Text()), read);
    }
    EXPECT_EQ(Ipv4Address(0xC0A80102u).Octets(), (std::array<int, 4>{192, 168, 1, 2}));
    EXPECT_EQ(Ipv4Address().Text(), "0.0.0.0");
}

TEST(NoGateway, AnEmptyGatewayIsTheOneOfAHostWithoutDefaultRoute) {
    EXPECT_EQ(GatewayOrNone(""), "0.0.0.0");
    EXPECT_EQ(GatewayOrNone("0.0.0.0"), "0.0.0.0");
    EXPECT_EQ(GatewayOrNone("10.2.0.1"), "10.2.0.1");
    // Only empty: any other text stays as it is, for the checks to refuse.
    EXPECT_EQ(GatewayOrNone(" "), " ");
}

TEST(DnsText, SplitsAtCommasAndSemicolonsAndJoinsWithCommas) {
    struct Case {
        const char* text;
        Entries servers;
    };
    const Case cases[] = {
        {"", {}},
        {"10.2.0.53", {"10.2.0.53"}},
        {"10.2.0.53,10.2.0.54", {"10.2.0.53", "10.2.0.54"}},
        {"10.2.0.53;10.2.0.54;", {"10.2.0.53", "10.2.0.54"}},
        {"10.2.0.53;10.2.0.54,10.2.0.55", {"10.2.0.53", "10.2.0.54", "10.2.0.55"}},
        {",;10.2.0.53,,", {"10.2.0.53"}},
        {";", {}},
        // Unchecked: spaces and words are entries as they are.
        {" 10.2.0.53 ,x", {" 10.2.0.53 ", "x"}},
        {"0.0.0.0", {"0.0.0.0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitDns(c.text), c.servers) << "'" << c.text << "'";
    EXPECT_EQ(JoinDns({}), "");
    EXPECT_EQ(JoinDns({"10.2.0.53"}), "10.2.0.53");
    EXPECT_EQ(JoinDns({"10.2.0.53", "10.2.0.54"}), "10.2.0.53,10.2.0.54");
    EXPECT_EQ(SplitDns(JoinDns({"1.1.1.1", "2.2.2.2"})), (Entries{"1.1.1.1", "2.2.2.2"}));
    EXPECT_TRUE(NamesNoDnsServer("0.0.0.0"));
    EXPECT_FALSE(NamesNoDnsServer(""));
    EXPECT_FALSE(NamesNoDnsServer("0.0.0.0;"));
}

TEST(DnsEntries, NamesAtMostTwoServers) {
    EXPECT_EQ(DnsEntries("1.1.1.1;2.2.2.2;3.3.3.3;"), (Entries{"1.1.1.1", "2.2.2.2"}));
    EXPECT_EQ(DnsEntries("1.1.1.1;2.2.2.2"), (Entries{"1.1.1.1"}));
    EXPECT_EQ(DnsEntries("1.1.1.1,2.2.2.2,3.3.3.3"), (Entries{"1.1.1.1", "2.2.2.2"}));
    EXPECT_EQ(DnsEntries("1.1.1.1"), (Entries{"1.1.1.1"}));
    // ";" decides: a comma inside a stored entry is part of it, and fails its check later.
    EXPECT_EQ(DnsEntries("1.1.1.1,2.2.2.2;"), (Entries{"1.1.1.1,2.2.2.2"}));
    EXPECT_EQ(DnsEntries(";1.1.1.1;"), Entries{});
    EXPECT_EQ(DnsEntries(""), Entries{});
    EXPECT_EQ(DnsEntries("0.0.0.0"), Entries{});
}

TEST(WorkableSetting, RefusesWhatNoHostCouldUseNamingTheFieldAndWhy) {
    struct Case {
        const char* ip;
        const char* mask;
        const char* gateway;
        const char* dns;
        std::string refusal;  // empty: workable
    };
    const std::string notPlain =
        " is not a plain dotted-decimal address (four numbers 0 to 255 without leading zeros)";
    const Case cases[] = {
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53", ""},
        {"10.2.0.5", "255.255.255.0", "0.0.0.0", "", ""},
        // A gateway outside the subnet may be reached through an on-link route: warned, not refused.
        {"10.2.0.5", "255.255.255.0", "10.9.0.1", "10.2.0.53;10.2.0.54;", ""},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53,10.2.0.54", ""},
        {"192.168.7.1", "255.255.255.254", "192.168.7.2", "", ""},  // a /31 has no broadcast
        {"192.168.7.1", "255.255.255.255", "0.0.0.0", "", ""},
        {"169.254.3.4", "255.255.0.0", "0.0.0.0", "", ""},
        // masks
        {"10.2.0.5", "255.0.255.0", "10.2.0.1", "", "mask 255.0.255.0 is not contiguous"},
        {"10.2.0.5", "255.255.255.1", "10.2.0.1", "", "mask 255.255.255.1 is not contiguous"},
        {"10.2.0.5", "0.255.255.255", "10.2.0.1", "", "mask 0.255.255.255 is not contiguous"},
        {"10.2.0.5", "0.0.0.0", "0.0.0.0", "", "mask 0.0.0.0 (/0) leaves the host no route"},
        {"10.2.0.5", "0.0.0.0", "10.2.0.1", "10.2.0.53", "mask 0.0.0.0 (/0) leaves the host no route"},
        {"10.2.0.5", "128.0.0.0", "0.0.0.0", "", ""},
        // addresses
        {"0.0.0.0", "255.255.0.0", "10.2.0.1", "", "ip 0.0.0.0 is in 0.0.0.0/8, which names no host"},
        {"255.255.255.255", "255.255.0.0", "10.2.0.1", "",
         "ip 255.255.255.255 is the limited broadcast address"},
        {"127.0.0.2", "255.0.0.0", "0.0.0.0", "", "ip 127.0.0.2 is a loopback address"},
        {"224.0.0.5", "255.255.255.0", "0.0.0.0", "", "ip 224.0.0.5 is a multicast address"},
        {"239.1.2.3", "255.255.255.0", "0.0.0.0", "", "ip 239.1.2.3 is a multicast address"},
        {"240.1.2.3", "255.255.255.0", "0.0.0.0", "",
         "ip 240.1.2.3 is a reserved address (240.0.0.0/4)"},
        {"0.1.2.3", "255.255.255.0", "0.0.0.0", "", "ip 0.1.2.3 is in 0.0.0.0/8, which names no host"},
        {"10.2.0.0", "255.255.0.0", "10.2.0.1", "", "ip 10.2.0.0 is the network address of 10.2.0.0/16"},
        {"10.2.255.255", "255.255.0.0", "10.2.0.1", "",
         "ip 10.2.255.255 is the broadcast address of 10.2.0.0/16"},
        {"192.168.7.0", "255.255.255.252", "0.0.0.0", "",
         "ip 192.168.7.0 is the network address of 192.168.7.0/30"},
        {"192.168.7.3", "255.255.255.252", "0.0.0.0", "",
         "ip 192.168.7.3 is the broadcast address of 192.168.7.0/30"},
        {"10.66.1.0", "255.255.0.0", "10.66.0.1", "", ""},  // .0 inside a /16 is a host
        // gateways
        {"10.2.0.5", "255.255.0.0", "255.255.255.255", "",
         "gateway 255.255.255.255 is the limited broadcast address"},
        {"10.2.0.5", "255.255.0.0", "127.0.0.1", "", "gateway 127.0.0.1 is a loopback address"},
        {"10.2.0.5", "255.255.0.0", "224.0.0.1", "", "gateway 224.0.0.1 is a multicast address"},
        {"10.2.0.5", "255.255.0.0", "0.0.0.1", "",
         "gateway 0.0.0.1 is in 0.0.0.0/8, which names no host"},
        {"10.2.0.5", "255.255.0.0", "169.254.0.1", "", "gateway 169.254.0.1 is a link-local address"},
        {"10.2.0.5", "255.255.0.0", "10.2.255.255", "",
         "gateway 10.2.255.255 is the broadcast address of 10.2.0.0/16"},
        {"10.2.0.5", "255.255.0.0", "10.2.0.0", "",
         "gateway 10.2.0.0 is the network address of 10.2.0.0/16"},
        {"10.66.0.77", "255.255.255.0", "10.66.0.255", "",
         "gateway 10.66.0.255 is the broadcast address of 10.66.0.0/24"},
        // The same address is a host of a wider subnet, and outside a narrower one.
        {"10.66.0.77", "255.255.0.0", "10.66.0.255", "", ""},
        {"10.66.1.77", "255.255.255.0", "10.66.0.255", "", ""},
        {"192.168.7.1", "255.255.255.254", "192.168.7.0", "", ""},  // a /31: both are hosts
        // leading zeros, read as octal elsewhere
        {"010.2.0.5", "255.255.0.0", "10.2.0.1", "", "ip '010.2.0.5'" + notPlain},
        {"10.2.0.05", "255.255.0.0", "10.2.0.1", "", "ip '10.2.0.05'" + notPlain},
        {"10.2.0.5", "255.255.0.0", "10.2.0.01", "", "gateway '10.2.0.01'" + notPlain},
        {"10.2.0.5", "255.255.00.0", "10.2.0.1", "", "mask '255.255.00.0'" + notPlain},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.053", "dns '10.2.0.053'" + notPlain},
        // DNS entries
        // 0.0.0.0 alone names no server (a blank field); inside a list it is no server.
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "0.0.0.0", ""},
        {"10.2.0.5", "255.255.255.0", "0.0.0.0", "0.0.0.0", ""},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "0.0.0.0;",
         "dns 0.0.0.0 is in 0.0.0.0/8, which names no host"},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "0.0.0.0,10.2.0.53",
         "dns 0.0.0.0 is in 0.0.0.0/8, which names no host"},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "0.0.0.0 ", "dns '0.0.0.0 '" + notPlain},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "255.255.255.255;",
         "dns 255.255.255.255 is the limited broadcast address"},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53;224.0.0.251;",
         "dns 224.0.0.251 is a multicast address"},
        // A local resolver stub, as a device may report it, is no server for it to be sent.
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "127.0.0.53", "dns 127.0.0.53 is a loopback address"},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53,169.254.169.254",
         "dns 169.254.169.254 is a link-local address"},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53;x;", "dns 'x'" + notPlain},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6", "dns '1'" + notPlain},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53 ", "dns '10.2.0.53 '" + notPlain},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1", "999.1.1.1", "dns '999.1.1.1'" + notPlain},
        // not addresses at all
        {"10.2.0.5 ", "255.255.0.0", "10.2.0.1", "", "ip '10.2.0.5 '" + notPlain},
        {"10.2.0.5", "255.255.0.0", "", "", "gateway ''" + notPlain},
        {"10.2.0.5", "", "10.2.0.1", "", "mask ''" + notPlain},
        {"999.1.1.1", "255.255.0.0", "10.2.0.1", "", "ip '999.1.1.1'" + notPlain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " mask " + c.mask + " gw " + c.gateway + " dns '" +
                     c.dns + "'");
        const Outcome outcome = CheckWorkableSetting({c.ip, c.mask, c.gateway, c.dns});
        EXPECT_EQ(outcome.done(), c.refusal.empty());
        EXPECT_EQ(outcome.reason(), c.refusal);
        EXPECT_EQ(IsWorkableSetting({c.ip, c.mask, c.gateway, c.dns}), c.refusal.empty());
    }
}

TEST(WorkableSetting, ADnsServerIsAUnicastAddressThatIsNotLinkLocal) {
    EXPECT_TRUE(CheckDnsServer("10.88.53.2").done());
    EXPECT_TRUE(CheckDnsServer("169.253.255.255").done());
    EXPECT_EQ(CheckDnsServer("127.0.0.53").reason(), "dns 127.0.0.53 is a loopback address");
    EXPECT_EQ(CheckDnsServer("169.254.0.0").reason(), "dns 169.254.0.0 is a link-local address");
    EXPECT_EQ(CheckDnsServer("169.254.255.255").reason(),
              "dns 169.254.255.255 is a link-local address");
    EXPECT_EQ(CheckDnsServer("0.0.0.0").reason(), "dns 0.0.0.0 is in 0.0.0.0/8, which names no host");
    EXPECT_FALSE(CheckDnsServer("").done());
}

TEST(SettingDifferences, NameEachFieldWhoseTextDiffersInOrder) {
    const Ipv4Settings was{"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53"};
    EXPECT_TRUE(Differences(was, was).empty());

    const Ipv4Settings now{"10.2.0.6", "255.255.0.0", "", "10.2.0.53,10.2.0.54"};
    const std::vector<SettingDifference> differences = Differences(was, now);
    ASSERT_EQ(differences.size(), 3u);
    EXPECT_EQ(differences[0].field, "ip");
    EXPECT_EQ(differences[1].field, "gateway");
    EXPECT_EQ(differences[2].field, "dns");
    EXPECT_EQ(differences[1].was, "10.2.0.1");
    EXPECT_EQ(differences[1].now, "");
    EXPECT_EQ(DifferenceText(differences[0]), "ip 10.2.0.5 → 10.2.0.6");
    EXPECT_EQ(DifferenceText(differences[2]), "dns 10.2.0.53 → 10.2.0.53,10.2.0.54");

    // The texts as they are: the same server list written otherwise is a difference too.
    const Ipv4Settings stored{"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53;"};
    ASSERT_EQ(Differences(was, stored).size(), 1u);
    EXPECT_EQ(Differences(was, stored)[0].field, "dns");
    // Each field compared with its own: a mask and a gateway swapped are two differences.
    const Ipv4Settings swapped{"10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53"};
    EXPECT_EQ(Differences(was, swapped).size(), 2u);
}

// A settings value is never made from one text: a type built on it and initialised from a flat
// list of texts does not compile.
static_assert(!std::is_convertible_v<const char*, Ipv4Settings>);
static_assert(!std::is_constructible_v<Ipv4Settings, std::string, std::string, std::string>);

std::string Bracketed(std::string text) { return "[" + text + "]"; }

TEST(SettingsText, NamesTheFieldsInOrderEachShownAsAsked) {
    const Ipv4Settings settings{"10.2.0.5", "255.255.0.0", "0.0.0.0", ""};
    EXPECT_EQ(SettingsText(settings), "ip 10.2.0.5, mask 255.255.0.0, gateway 0.0.0.0, dns ");
    EXPECT_EQ(SettingsText(settings, Bracketed),
              "ip [10.2.0.5], mask [255.255.0.0], gateway [0.0.0.0], dns []");
    EXPECT_EQ(DifferenceText({"dns", "", "1.1.1.1"}, Bracketed), "dns [] → [1.1.1.1]");
}

}  // namespace
}  // namespace korvane
