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
    Outcome Apply(const std::string& adapterId, const Ipv4Settings& settings) {
        return ApplyStaticAddress({shell, sleeper}, adapterId, settings);
    }

    // Must be declared before shell, which is constructed from it.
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
        EXPECT_TRUE(Apply("eth0", {"10.2.0.5", "255.255.0.0", "10.2.0.1", c.dns})) << c.dns;
        EXPECT_EQ(timeline.Entries(), c.expected) << "dns '" << c.dns << "'";
    }
}

TEST_F(StaticAddressTest, AnyAddressThatIsNotDottedDecimalStopsEverything) {
    struct Case {
        std::string ip, mask, gateway;
    };
    const Case cases[] = {
        {"10.2.0.256", "255.255.0.0", "10.2.0.1"},
        {"10.2.0.5 && reboot", "255.255.0.0", "10.2.0.1"},
        {"10.2.0.5", "255.255.0.0", ""},
        {"10.2.0.5", "255.255.0", "10.2.0.1"},
        {"10.2.0.5", "255.255.0.0 ", "10.2.0.1"},
        {"10.2.0.5", "255.255.0.0", "10.2.0.1\""},
    };
    for (const auto& c : cases) {
        timeline.Clear();
        const Outcome applied = Apply("eth0", {c.ip, c.mask, c.gateway, "10.2.0.53;"});
        EXPECT_EQ(applied.reason(), "not dotted decimal: " + c.ip + " " + c.mask + " " + c.gateway);
        EXPECT_EQ(timeline.Entries(), Entries{}) << c.ip << " " << c.mask << " " << c.gateway;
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
        EXPECT_TRUE(Apply(c.adapterId, {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53;"}));
        EXPECT_EQ(timeline.Entries(),
                  (Entries{"address " + c.name + " 10.2.0.5 255.255.0.0 10.2.0.1", "sleep 8000",
                           "dns " + c.name + " 10.2.0.53", "sleep 4000"}));
    }

    // Several names, or a name without a connection: nothing runs.
    timeline.Clear();
    EXPECT_FALSE(Apply("eth0,eth1", {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53;"}));
    EXPECT_FALSE(Apply("eth9", {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53;"}));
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
            Apply("eth0", {"10.2.0.5", "255.255.0.0", "10.2.0.1", "10.2.0.53;10.2.0.54;"});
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
        const Outcome applied = Apply(c.adapterId, {c.ip, "255.255.0.0", "10.2.0.1", "10.2.0.53;"});
        EXPECT_EQ(timeline.Entries(), Entries{});
        EXPECT_EQ(traced.Texts(), std::vector<std::u16string>{c.trace});
        EXPECT_FALSE(applied);
        EXPECT_EQ(u"address step failed: " + Utf8ToUtf16(applied.reason()), c.trace);
        CQuenlowGlobal::SetEventSink(&events);
    }
}

TEST_F(StaticAddressTest, GatewayZeroIsHandedOnForAnAddressWithoutDefaultRoute) {
    EXPECT_TRUE(Apply("eth0", {"10.2.0.5", "255.255.0.0", "0.0.0.0", ""}));
    EXPECT_EQ(timeline.Entries(),
              (Entries{"address eth0 10.2.0.5 255.255.0.0 0.0.0.0", "sleep 8000"}));
    EXPECT_TRUE(events.Texts().empty());
}

}  // namespace
}  // namespace korvane
