// SPDX-License-Identifier: MIT
#include "netconfig/static_address.h"

#include <gtest/gtest.h>

#include "base/utf.h"
#include "common/quenlow_global.h"
#include "tests/support/device_fakes.h"
#include "tests/support/event_sinks.h"

namespace korvane {
namespace {

using Entries = std::vector<std::string>;

class StaticAddressTest : public ::testing::Test {
protected:
    StaticAddressTest() {
        shell.connections["eth0"] = "eth0";
        sleeper.onSleep = [this](std::chrono::milliseconds d) {
            timeline.Add("sleep " + std::to_string(d.count()));
        };
        CQuenlowGlobal::SetEventSink(&events);
    }
    ~StaticAddressTest() override { CQuenlowGlobal::SetEventSink(nullptr); }
    Outcome Apply(const std::string& adapterId, const std::string& ip, const std::string& gateway,
                  const std::string& mask, const std::string& dns) {
        return ApplyStaticAddress({shell, sleeper}, adapterId, ip, gateway, mask, dns);
    }

    test::Timeline timeline;
    test::CFakeNetworkShell shell{timeline};
    test::CFakeSleeper sleeper;
    test::CMemoryEventSink events;
};

TEST_F(StaticAddressTest, DnsEntriesEndWithASemicolonOrAreOneAddressOrACommaList) {
    const std::string address = "address eth0 10.2.0.5 255.255.0.0 10.2.0.1";
    const Entries both = {
        address,     "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000", "add-dns eth0 10.2.0.54 2",
        "sleep 4000"};
    struct Case {
        std::string dns;
        Entries expected;
    };
    const Case cases[] = {
        // What a manager sends: one address without ";".
        {"10.2.0.53", {address, "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000"}},
        // What a device reports: servers joined by ",".
        {"10.2.0.53,10.2.0.54", both},
        {"10.2.0.53,10.2.0.54,10.2.0.55", both},
        {"10.2.0.53,", {address, "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000"}},
        {",10.2.0.53", {address, "sleep 8000"}},
        {"10.2.0.53,bad", {address, "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000"}},
        {"bad", {address, "sleep 8000"}},
        {"10.2.0.53 10.2.0.54", {address, "sleep 8000"}},
        {"", {address, "sleep 8000"}},
        {";10.2.0.53;", {address, "sleep 8000"}},
        {"10.2.0.53;", {address, "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000"}},
        {"10.2.0.53;10.2.0.54", {address, "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000"}},
        {"10.2.0.53;10.2.0.54;",
         {address, "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000", "add-dns eth0 10.2.0.54 2",
          "sleep 4000"}},
        {"10.2.0.53;10.2.0.54;10.2.0.55;",
         {address, "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000", "add-dns eth0 10.2.0.54 2",
          "sleep 4000"}},
        {"10.2.0.53;;", {address, "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000"}},
        {"10.2.0.53;bad;", {address, "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000"}},
        {"bad;10.2.0.54;", {address, "sleep 8000"}},
        {" 10.2.0.53;", {address, "sleep 8000"}},
        // A blank DNS field as the window sends it: no DNS command, the servers stay.
        {"0.0.0.0", {address, "sleep 8000"}},
    };
    for (const auto& c : cases) {
        timeline.Clear();
        // DNS entries left out are no failure: the address itself was applied.
        EXPECT_TRUE(Apply("eth0", "10.2.0.5", "10.2.0.1", "255.255.0.0", c.dns)) << c.dns;
        EXPECT_EQ(timeline.Entries(), c.expected) << "dns '" << c.dns << "'";
    }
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
        const char* gateway;
        const char* mask;
        const char* dns;
        std::string refusal;  // empty: workable
    };
    const std::string notPlain =
        " is not a plain dotted-decimal address (four numbers 0 to 255 without leading zeros)";
    const Case cases[] = {
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53", ""},
        {"10.2.0.5", "0.0.0.0", "255.255.255.0", "", ""},
        // A gateway outside the subnet may be reached through an on-link route: warned, not refused.
        {"10.2.0.5", "10.9.0.1", "255.255.255.0", "10.2.0.53;10.2.0.54;", ""},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53,10.2.0.54", ""},
        {"192.168.7.1", "192.168.7.2", "255.255.255.254", "", ""},  // a /31 has no broadcast
        {"192.168.7.1", "0.0.0.0", "255.255.255.255", "", ""},
        {"169.254.3.4", "0.0.0.0", "255.255.0.0", "", ""},
        // masks
        {"10.2.0.5", "10.2.0.1", "255.0.255.0", "", "mask 255.0.255.0 is not contiguous"},
        {"10.2.0.5", "10.2.0.1", "255.255.255.1", "", "mask 255.255.255.1 is not contiguous"},
        {"10.2.0.5", "10.2.0.1", "0.255.255.255", "", "mask 0.255.255.255 is not contiguous"},
        {"10.2.0.5", "0.0.0.0", "0.0.0.0", "", "mask 0.0.0.0 (/0) leaves the host no route"},
        {"10.2.0.5", "10.2.0.1", "0.0.0.0", "10.2.0.53", "mask 0.0.0.0 (/0) leaves the host no route"},
        {"10.2.0.5", "0.0.0.0", "128.0.0.0", "", ""},
        // addresses
        {"0.0.0.0", "10.2.0.1", "255.255.0.0", "", "ip 0.0.0.0 is in 0.0.0.0/8, which names no host"},
        {"255.255.255.255", "10.2.0.1", "255.255.0.0", "",
         "ip 255.255.255.255 is the limited broadcast address"},
        {"127.0.0.2", "0.0.0.0", "255.0.0.0", "", "ip 127.0.0.2 is a loopback address"},
        {"224.0.0.5", "0.0.0.0", "255.255.255.0", "", "ip 224.0.0.5 is a multicast address"},
        {"239.1.2.3", "0.0.0.0", "255.255.255.0", "", "ip 239.1.2.3 is a multicast address"},
        {"240.1.2.3", "0.0.0.0", "255.255.255.0", "",
         "ip 240.1.2.3 is a reserved address (240.0.0.0/4)"},
        {"0.1.2.3", "0.0.0.0", "255.255.255.0", "", "ip 0.1.2.3 is in 0.0.0.0/8, which names no host"},
        {"10.2.0.0", "10.2.0.1", "255.255.0.0", "", "ip 10.2.0.0 is the network address of 10.2.0.0/16"},
        {"10.2.255.255", "10.2.0.1", "255.255.0.0", "",
         "ip 10.2.255.255 is the broadcast address of 10.2.0.0/16"},
        {"192.168.7.0", "0.0.0.0", "255.255.255.252", "",
         "ip 192.168.7.0 is the network address of 192.168.7.0/30"},
        {"192.168.7.3", "0.0.0.0", "255.255.255.252", "",
         "ip 192.168.7.3 is the broadcast address of 192.168.7.0/30"},
        {"10.66.1.0", "10.66.0.1", "255.255.0.0", "", ""},  // .0 inside a /16 is a host
        // gateways
        {"10.2.0.5", "255.255.255.255", "255.255.0.0", "",
         "gateway 255.255.255.255 is the limited broadcast address"},
        {"10.2.0.5", "127.0.0.1", "255.255.0.0", "", "gateway 127.0.0.1 is a loopback address"},
        {"10.2.0.5", "224.0.0.1", "255.255.0.0", "", "gateway 224.0.0.1 is a multicast address"},
        {"10.2.0.5", "0.0.0.1", "255.255.0.0", "",
         "gateway 0.0.0.1 is in 0.0.0.0/8, which names no host"},
        {"10.2.0.5", "169.254.0.1", "255.255.0.0", "", "gateway 169.254.0.1 is a link-local address"},
        {"10.2.0.5", "10.2.255.255", "255.255.0.0", "",
         "gateway 10.2.255.255 is the broadcast address of 10.2.0.0/16"},
        {"10.2.0.5", "10.2.0.0", "255.255.0.0", "",
         "gateway 10.2.0.0 is the network address of 10.2.0.0/16"},
        {"10.66.0.77", "10.66.0.255", "255.255.255.0", "",
         "gateway 10.66.0.255 is the broadcast address of 10.66.0.0/24"},
        // The same address is a host of a wider subnet, and outside a narrower one.
        {"10.66.0.77", "10.66.0.255", "255.255.0.0", "", ""},
        {"10.66.1.77", "10.66.0.255", "255.255.255.0", "", ""},
        {"192.168.7.1", "192.168.7.0", "255.255.255.254", "", ""},  // a /31: both are hosts
        // leading zeros, read as octal elsewhere
        {"010.2.0.5", "10.2.0.1", "255.255.0.0", "", "ip '010.2.0.5'" + notPlain},
        {"10.2.0.05", "10.2.0.1", "255.255.0.0", "", "ip '10.2.0.05'" + notPlain},
        {"10.2.0.5", "10.2.0.01", "255.255.0.0", "", "gateway '10.2.0.01'" + notPlain},
        {"10.2.0.5", "10.2.0.1", "255.255.00.0", "", "mask '255.255.00.0'" + notPlain},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.053", "dns '10.2.0.053'" + notPlain},
        // DNS entries
        // 0.0.0.0 alone names no server (a blank field); inside a list it is no server.
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "0.0.0.0", ""},
        {"10.2.0.5", "0.0.0.0", "255.255.255.0", "0.0.0.0", ""},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "0.0.0.0;",
         "dns 0.0.0.0 is in 0.0.0.0/8, which names no host"},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "0.0.0.0,10.2.0.53",
         "dns 0.0.0.0 is in 0.0.0.0/8, which names no host"},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "0.0.0.0 ", "dns '0.0.0.0 '" + notPlain},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "255.255.255.255;",
         "dns 255.255.255.255 is the limited broadcast address"},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53;224.0.0.251;",
         "dns 224.0.0.251 is a multicast address"},
        // A local resolver stub, as a device may report it, is no server for it to be sent.
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "127.0.0.53", "dns 127.0.0.53 is a loopback address"},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53,169.254.169.254",
         "dns 169.254.169.254 is a link-local address"},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53;x;", "dns 'x'" + notPlain},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "1;2;3;4;5;6;7;8;9;0;1;2;3;4;5;6", "dns '1'" + notPlain},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53 ", "dns '10.2.0.53 '" + notPlain},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0", "999.1.1.1", "dns '999.1.1.1'" + notPlain},
        // not addresses at all
        {"10.2.0.5 ", "10.2.0.1", "255.255.0.0", "", "ip '10.2.0.5 '" + notPlain},
        {"10.2.0.5", "", "255.255.0.0", "", "gateway ''" + notPlain},
        {"10.2.0.5", "10.2.0.1", "", "", "mask ''" + notPlain},
        {"999.1.1.1", "10.2.0.1", "255.255.0.0", "", "ip '999.1.1.1'" + notPlain},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " gw " + c.gateway + " mask " + c.mask + " dns '" +
                     c.dns + "'");
        const Outcome outcome = CheckWorkableSetting(c.ip, c.gateway, c.mask, c.dns);
        EXPECT_EQ(outcome.done(), c.refusal.empty());
        EXPECT_EQ(outcome.reason(), c.refusal);
        EXPECT_EQ(IsWorkableSetting(c.ip, c.gateway, c.mask, c.dns), c.refusal.empty());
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

TEST_F(StaticAddressTest, AnyAddressThatIsNotDottedDecimalStopsEverything) {
    struct Case {
        std::string ip, gateway, mask;
    };
    const Case cases[] = {
        {"10.2.0.256", "10.2.0.1", "255.255.0.0"},
        {"10.2.0.5 && reboot", "10.2.0.1", "255.255.0.0"},
        {"10.2.0.5", "", "255.255.0.0"},
        {"10.2.0.5", "10.2.0.1", "255.255.0"},
        {"10.2.0.5", "10.2.0.1", "255.255.0.0 "},
        {"10.2.0.5", "10.2.0.1\"", "255.255.0.0"},
    };
    for (const auto& c : cases) {
        timeline.Clear();
        const Outcome applied = Apply("eth0", c.ip, c.gateway, c.mask, "10.2.0.53;");
        EXPECT_EQ(applied.reason(), "not dotted decimal: " + c.ip + " " + c.mask + " " + c.gateway);
        EXPECT_EQ(timeline.Entries(), Entries{}) << c.ip << " " << c.gateway << " " << c.mask;
    }
    EXPECT_TRUE(sleeper.Sleeps().empty());
}

TEST_F(StaticAddressTest, TheChangesGoToTheAdaptersConnectionByItsName) {
    // The adapter id arrives as UTF-8 and is the shell's to look up; its answer is used as it is.
    shell.connections
        ["\xE7\xBD\x91\xE5\x8D\xA1"
         "0"] = "\xE6\x9C\xAC\xE5\x9C\xB0 2";
    shell.connections["{GUID-1}"] = "Local Area Connection";
    struct Case {
        std::string adapterId;
        std::string name;
    };
    const Case cases[] = {
        {"{GUID-1}", "Local Area Connection"},
        {"\xE7\xBD\x91\xE5\x8D\xA1"
         "0",
         "\xE6\x9C\xAC\xE5\x9C\xB0 2"},
    };
    for (const Case& c : cases) {
        timeline.Clear();
        EXPECT_TRUE(Apply(c.adapterId, "10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53;"));
        EXPECT_EQ(timeline.Entries(),
                  (Entries{"address " + c.name + " 10.2.0.5 255.255.0.0 10.2.0.1", "sleep 8000",
                           "dns " + c.name + " 10.2.0.53", "sleep 4000"}));
    }

    // Several names, or a name without a connection: nothing runs.
    timeline.Clear();
    EXPECT_FALSE(Apply("eth0,eth1", "10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53;"));
    EXPECT_FALSE(Apply("eth9", "10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53;"));
    EXPECT_EQ(timeline.Entries(), Entries{});
}

// A step the host refuses is traced with its reason, is not waited for, and ends the
// application: later steps would build on a change that did not happen.
TEST_F(StaticAddressTest, RefusedStepIsTracedAndEndsTheApplication) {
    const std::string address = "address eth0 10.2.0.5 255.255.0.0 10.2.0.1";
    struct Case {
        std::string test::CFakeNetworkShell::*refusal;
        Entries expected;
    };
    const Case cases[] = {
        {&test::CFakeNetworkShell::refuseAddress, {address}},
        {&test::CFakeNetworkShell::refusePrimaryDns, {address, "sleep 8000", "dns eth0 10.2.0.53"}},
        {&test::CFakeNetworkShell::refuseAddDns,
         {address, "sleep 8000", "dns eth0 10.2.0.53", "sleep 4000", "add-dns eth0 10.2.0.54 2"}},
    };
    for (const auto& c : cases) {
        timeline.Clear();
        test::CMemoryEventSink traced;
        CQuenlowGlobal::SetEventSink(&traced);
        shell.*c.refusal = "Error: Nexthop has invalid gateway.";
        const Outcome applied =
            Apply("eth0", "10.2.0.5", "10.2.0.1", "255.255.0.0", "10.2.0.53;10.2.0.54;");
        shell.*c.refusal = "";
        EXPECT_EQ(applied.reason(), "Error: Nexthop has invalid gateway.");
        EXPECT_FALSE(applied);
        EXPECT_EQ(timeline.Entries(), c.expected);
        EXPECT_EQ(traced.Texts(), std::vector<std::u16string>{
                                      u"address step failed: Error: Nexthop has invalid gateway."});
        CQuenlowGlobal::SetEventSink(&events);
    }
}

// Every way out before a change is traced too, so a device that keeps its old address says why.
TEST_F(StaticAddressTest, LookupAndTextFailuresAreTraced) {
    struct Case {
        std::string adapterId, ip;
        std::u16string trace;
    };
    const Case cases[] = {
        {"eth9", "10.2.0.5", u"address step failed: no network connection for eth9"},
        {"eth0", "10.2.0.256",
         u"address step failed: not dotted decimal: 10.2.0.256 255.255.0.0 10.2.0.1"},
    };
    for (const auto& c : cases) {
        test::CMemoryEventSink traced;
        CQuenlowGlobal::SetEventSink(&traced);
        timeline.Clear();
        const Outcome applied = Apply(c.adapterId, c.ip, "10.2.0.1", "255.255.0.0", "10.2.0.53;");
        EXPECT_EQ(timeline.Entries(), Entries{});
        EXPECT_EQ(traced.Texts(), std::vector<std::u16string>{c.trace});
        EXPECT_FALSE(applied);
        EXPECT_EQ(u"address step failed: " + Utf8ToUtf16(applied.reason()), c.trace);
        CQuenlowGlobal::SetEventSink(&events);
    }
}

TEST_F(StaticAddressTest, GatewayZeroIsHandedOnForAnAddressWithoutDefaultRoute) {
    EXPECT_TRUE(Apply("eth0", "10.2.0.5", "0.0.0.0", "255.255.0.0", ""));
    EXPECT_EQ(timeline.Entries(),
              (Entries{"address eth0 10.2.0.5 255.255.0.0 0.0.0.0", "sleep 8000"}));
    EXPECT_TRUE(events.Texts().empty());
}

}  // namespace
}  // namespace korvane
