// SPDX-License-Identifier: MIT
// A plan against the devices found: what each row comes to before anything is sent.
#include "manager/plan_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/address_text.h"
#include "manager/address_input.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Runs CheckPlan over small hand-made plans and lists of found devices, and compares each row's
// outcome and reason with what is expected. Move makes a plan row and Box a found device; both
// default to the same mask and gateway, so a case shows just the values it is about. The second
// test passes the list made by TakenAddresses into CheckPlan, so the owner's text from one comes
// out in the reasons of the other. The third takes the wanted and old settings of a checked row on
// to RequestDns, the last step before a request. Rows are matched by position, so CheckPlan has to
// keep the plan's order.
PlanRow Move(std::size_t line, std::string mac, std::string ip, std::string dns = "",
             std::string gateway = "10.88.0.101", std::string mask = "255.255.0.0") {
    return {{std::move(ip), std::move(mask), std::move(gateway), std::move(dns)},
            line,
            std::move(mac)};
}

FoundDevice Box(std::string mac, std::string ip, std::optional<std::string> via = std::nullopt) {
    return {{std::move(ip), "255.255.0.0", "10.88.0.101", "10.88.53.2"},
            std::move(mac),
            {},
            std::move(via)};
}

// Three devices on one segment, each at its factory-set address.
std::vector<FoundDevice> ThreeBoxes() {
    // The third MAC is in capitals while the plans below write it in lower case, so rows find this
    // device only if MACs are compared by value. Reasons quote it as the device reported it: "held
    // by 0288AB000003".
    return {Box("0288ab000001", "10.88.0.1"), Box("0288ab000002", "10.88.0.2"),
            Box("0288AB000003", "10.88.0.3")};
}

// What one row should come to. The defaults still count: a row written as {RowResult::Unchanged}
// also demands an empty reason and no differences.
struct Expected {
    RowResult outcome;
    std::string reason = "";
    std::vector<std::string> differences = {};
};

std::string Swap(std::size_t partner) {
    return "swaps addresses with line " + std::to_string(partner) +
           ": do it in two plans, the first to free addresses";
}

// Of two rows that clash over a MAC or a new IP, the earlier stands and the later is refused. A
// row that was understood and whose device was found lists its differences even when refused; one
// not understood, or for a missing device, lists none. NotFound is left for a missing device whose
// row has nothing else wrong: a taken address, a repeated IP or settings that cannot work refuse
// it first.
TEST(PlanCheckTest, EachRowIsUnchangedAChangeNotFoundOrRefusedWithItsReason) {
    // The entry at index i of rows is the expectation for the entry at index i of plan, so the two
    // lists must stay equally long and in the same order.
    struct Case {
        std::string name;
        std::vector<PlanRow> plan;
        std::vector<FoundDevice> devices;
        std::vector<Expected> rows;
    };
    const std::vector<FoundDevice> boxes = ThreeBoxes();
    std::vector<FoundDevice> twins = boxes;
    // Changed on a copy, so the other cases keep three distinct addresses. The MACs 0288ab000001
    // and 0288ab000002 still differ, which is how a plan can move one twin and leave the other.
    twins[1].ip = "10.88.0.1";  // two devices left with the same factory address
    const Case cases[] = {
        {"kept, moved and missing",
         {Move(2, "0288ab000001", "10.88.0.1", "10.88.53.2"),
          Move(3, "02-88-AB-00-00-02", "10.88.1.2/24", "10.88.53.2;10.88.54.2", "10.88.1.1", ""),
          Move(4, "0288ab0000ff", "10.88.0.10")},
         boxes,
         {{RowResult::Unchanged},
          {RowResult::Change,
           "",
           {"ip 10.88.0.2 → 10.88.1.2", "mask 255.255.0.0 → 255.255.255.0",
            "gateway 10.88.0.101 → 10.88.1.1", "dns 10.88.53.2 → 10.88.53.2,10.88.54.2"}},
          {RowResult::NotFound}}},
        {"rows not understood",
         {Move(2, "0288ab00000g", "10.88.1.1"), Move(3, "0288ab000001", "10.88.1.300"),
          Move(4, "0288ab000002", "10.88.1.2/33"), Move(5, "0288ab000003", "10.88.1.3/24"),
          Move(6, "0288ab000004", "10.88.1.4", "10.88.53.2,10.88.53.3,10.88.53.4"),
          Move(7, "0288ab000005", "10.88.1.5", "", "10.88.0.256")},
         boxes,
         {{RowResult::Refused, "not understood: '0288ab00000g' is not a MAC address; expected " +
                                   std::string(kMacForms)},
          {RowResult::Refused, "not understood: ip '10.88.1.300' is not a dotted-quad IPv4 address"},
          {RowResult::Refused,
           "not understood: ip '10.88.1.2/33': the prefix length after '/' must be 0 to 32"},
          {RowResult::Refused,
           "not understood: ip 10.88.1.3/24 gives mask 255.255.255.0 but mask is '255.255.0.0'"},
          {RowResult::Refused, "not understood: dns: a device takes at most two servers"},
          {RowResult::Refused,
           "not understood: gateway '10.88.0.256' is not a dotted-quad IPv4 address"}}},
        {"the same MAC twice, however spelt",
         {Move(2, "0288ab000001", "10.88.1.1"), Move(3, "02:88:AB:00:00:01", "10.88.1.2")},
         boxes,
         {{RowResult::Change, "", {"ip 10.88.0.1 → 10.88.1.1"}},
          {RowResult::Refused, "the same MAC as line 2", {"ip 10.88.0.1 → 10.88.1.2"}}}},
        {"the same new IP twice, for a device missing too",
         {Move(2, "0288ab000001", "10.88.1.1"), Move(3, "0288ab0000ff", "10.88.1.1")},
         boxes,
         {{RowResult::Change, "", {"ip 10.88.0.1 → 10.88.1.1"}},
          {RowResult::Refused, "the same new IP as line 2"}}},
        {"an address held by a device the plan does not move",
         {Move(2, "0288ab000001", "10.88.0.3"), Move(3, "0288ab0000ff", "10.88.0.2")},
         boxes,
         {{RowResult::Refused, "10.88.0.3 is held by 0288AB000003, which the plan does not move",
           {"ip 10.88.0.1 → 10.88.0.3"}},
          {RowResult::Refused, "10.88.0.2 is held by 0288ab000002, which the plan does not move"}}},
        {"a swap",
         {Move(2, "0288ab000001", "10.88.0.2"), Move(3, "0288ab000002", "10.88.0.1")},
         boxes,
         {{RowResult::Refused, Swap(3), {"ip 10.88.0.1 → 10.88.0.2"}},
          {RowResult::Refused, Swap(2), {"ip 10.88.0.2 → 10.88.0.1"}}}},
        {"a ring of three",
         {Move(2, "0288ab000001", "10.88.0.2"), Move(3, "0288ab000002", "10.88.0.3"),
          Move(4, "0288ab000003", "10.88.0.1")},
         boxes,
         {{RowResult::Refused, Swap(3), {"ip 10.88.0.1 → 10.88.0.2"}},
          {RowResult::Refused, Swap(4), {"ip 10.88.0.2 → 10.88.0.3"}},
          {RowResult::Refused, Swap(2), {"ip 10.88.0.3 → 10.88.0.1"}}}},
        {"a chain whose last move is to a free address",
         {Move(2, "0288ab000001", "10.88.0.2"), Move(3, "0288ab000002", "10.88.0.3"),
          Move(4, "0288ab000003", "10.88.0.9")},
         boxes,
         {{RowResult::Change, "", {"ip 10.88.0.1 → 10.88.0.2"}},
          {RowResult::Change, "", {"ip 10.88.0.2 → 10.88.0.3"}},
          {RowResult::Change, "", {"ip 10.88.0.3 → 10.88.0.9"}}}},
        {"twins: the one that keeps the address, the one that leaves it",
         {Move(2, "0288ab000001", "10.88.0.1"), Move(3, "0288ab000002", "10.88.0.7")},
         twins,
         {{RowResult::Unchanged}, {RowResult::Change, "", {"ip 10.88.0.1 → 10.88.0.7"}}}},
        {"twins: their address is free once both leave it",
         {Move(2, "0288ab000001", "10.88.0.6"), Move(3, "0288ab000002", "10.88.0.7"),
          Move(4, "0288ab000003", "10.88.0.1")},
         twins,
         {{RowResult::Change, "", {"ip 10.88.0.1 → 10.88.0.6"}},
          {RowResult::Change, "", {"ip 10.88.0.1 → 10.88.0.7"}},
          {RowResult::Change, "", {"ip 10.88.0.3 → 10.88.0.1"}}}},
        {"twins: their address is held while one stays",
         {Move(2, "0288ab000001", "10.88.0.6"), Move(3, "0288ab000003", "10.88.0.1")},
         twins,
         {{RowResult::Change, "", {"ip 10.88.0.1 → 10.88.0.6"}},
          {RowResult::Refused, "10.88.0.1 is held by 0288ab000002, which the plan does not move",
           {"ip 10.88.0.3 → 10.88.0.1"}}}},
        {"settings that cannot work, for a device found or not",
         {Move(2, "0288ab000001", "10.88.255.255"),
          Move(3, "0288ab000002", "10.88.1.2", "", "10.88.0.101", "255.0.255.0"),
          Move(4, "0288ab000003", "10.88.1.3/24", "", "10.88.0.101", ""),
          Move(5, "0288ab0000ff", "224.0.0.1", "", "0.0.0.0"),
          Move(6, "0288ab0000fe", "10.88.1.6", "127.0.0.53")},
         boxes,
         {{RowResult::Refused,
           "settings that cannot work: ip 10.88.255.255 is the broadcast address of 10.88.0.0/16",
           {"ip 10.88.0.1 → 10.88.255.255"}},
          {RowResult::Refused,
           "settings that cannot work: mask 255.0.255.0 is not contiguous",
           {"ip 10.88.0.2 → 10.88.1.2", "mask 255.255.0.0 → 255.0.255.0"}},
          {RowResult::Refused,
           "settings that cannot work: gateway 10.88.0.101 is outside 10.88.1.3/255.255.255.0",
           {"ip 10.88.0.3 → 10.88.1.3", "mask 255.255.0.0 → 255.255.255.0"}},
          {RowResult::Refused, "settings that cannot work: ip 224.0.0.1 is a multicast address"},
          {RowResult::Refused,
           "settings that cannot work: dns 127.0.0.53 is a loopback address; leave the dns cell "
           "empty to keep the device's DNS"}}},
        {"a device that keeps what it has is not checked again",
         {Move(2, "0288ab000001", "10.88.0.1", "", "10.88.0.101", "255.255.0.0")},
         {{{"10.88.0.1", "255.255.0.0", "10.88.0.101", "127.0.0.53"}, "0288ab000001", {}, {}}},
         {{RowResult::Unchanged}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty third argument means no address is taken by the manager or a relay, so
        // refusals here come from the plan and the devices alone.
        const std::vector<CheckedRow> rows = CheckPlan(c.plan, c.devices, {});
        // Must stop the test on a mismatch, since the loop below indexes both lists with the same
        // r.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r) {
            SCOPED_TRACE("line " + std::to_string(rows[r].plan.line));
            EXPECT_EQ(rows[r].plan.line, c.plan[r].line);
            // Outcomes are compared by name so that a failure prints words. The std::string on one
            // side makes it a comparison of text, never of two pointers.
            EXPECT_EQ(ResultName(rows[r].outcome), std::string(ResultName(c.rows[r].outcome)));
            EXPECT_EQ(rows[r].reason, c.rows[r].reason);
            // Order and number both count, so an empty expected list fails on any difference
            // reported.
            EXPECT_THAT(rows[r].differences, ElementsAreArray(c.rows[r].differences));
        }
    }
}

// First checks which addresses TakenAddresses collects and how it words their owner, then that
// CheckPlan refuses rows that want one of them. The owner's text has to read well after "is",
// because the reason is built as address, "is", owner.
TEST(PlanCheckTest, AnAddressOfTheManagerOrOfARelayIsTakenAndTheRowSaysWhose) {
    // The leading numbers 1 and 3 are what the second argument of TakenAddresses selects by. kv0
    // has two addresses, and each must become an entry of its own.
    const std::vector<platform::BroadcastInterface> known = {
        {1, "kv0", {*ParseIpv4("10.88.0.250"), *ParseIpv4("10.88.9.250")}},
        {3, "kv2", {*ParseIpv4("10.66.0.250")}},
    };
    // The text form comes first and is what the owner's wording and a device's via repeat; the
    // address and port follow as numbers.
    const std::vector<RelayTarget> relays = {{"10.71.0.2:5002", *ParseIpv4("10.71.0.2"), 5002}};
    // Joins address and owner into one string, so a single ElementsAre checks the order, the
    // address and the wording together.
    const auto whose = [](const std::vector<TakenAddress>& taken) {
        std::vector<std::string> texts;
        for (const TakenAddress& t : taken) texts.push_back(FormatIpv4(t.address) + " " + t.whose);
        return texts;
    };
    // Selecting interface 3 leaves out both addresses of kv0.
    EXPECT_THAT(whose(TakenAddresses(known, {3}, {})),
                ElementsAre("10.66.0.250 this manager's own address (kv2)"));
    // An empty selection means all known interfaces, not none. The relays' addresses follow those
    // of the interfaces.
    const std::vector<TakenAddress> taken = TakenAddresses(known, {}, relays);
    EXPECT_THAT(whose(taken), ElementsAre("10.88.0.250 this manager's own address (kv0)",
                                          "10.88.9.250 this manager's own address (kv0)",
                                          "10.66.0.250 this manager's own address (kv2)",
                                          "10.71.0.2 the address of relay 10.71.0.2:5002"));

    std::vector<FoundDevice> devices = ThreeBoxes();
    devices.push_back(Box("027100000001", "10.71.0.11", "10.71.0.2:5002"));
    const std::vector<CheckedRow> rows =
        CheckPlan({Move(2, "0288ab000001", "10.88.9.250/16", "", "10.88.0.101", ""),
                    Move(3, "0288ab000002", "10.66.0.250", "", "0.0.0.0"),
                   Move(4, "027100000001", "10.71.0.2", "", "0.0.0.0"), Move(5, "027100000002", "10.88.0.250"),
                   Move(6, "0288ab000003", "10.88.0.3")},
                  devices, taken);
    const std::vector<std::pair<RowResult, std::string>> expected = {
        {RowResult::Refused, "10.88.9.250 is this manager's own address (kv0)"},
        {RowResult::Refused, "10.66.0.250 is this manager's own address (kv2)"},
        {RowResult::Refused, "10.71.0.2 is the address of relay 10.71.0.2:5002"},
        {RowResult::Refused, "10.88.0.250 is this manager's own address (kv0)"},
        {RowResult::Unchanged, ""},
    };
    // The loop indexes expected by the row number, so the sizes have to agree before it starts.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(ResultName(rows[r].outcome), std::string(ResultName(expected[r].first))) << r;
        EXPECT_EQ(rows[r].reason, expected[r].second) << r;
    }
    // The relay a device answered through goes with its row.
    EXPECT_EQ(rows[2].via, "10.71.0.2:5002");
    // Box gave this device no via, which a row carries as an empty text.
    EXPECT_EQ(rows[0].via, "");
}

TEST(PlanCheckTest, TheRequestCarriesThePlansServersOrTheDevicesUnlessNoDeviceTakesThem) {
    struct Case {
        std::string planDns, deviceDns, request;
    };
    const Case cases[] = {
        {"10.88.53.9;10.88.54.9", "10.88.53.2", "10.88.53.9,10.88.54.9"},
        {"", "10.88.53.2;10.88.54.2", "10.88.53.2;10.88.54.2"},  // sent back as reported
        {"", "", ""},
        {"", "10.88.53.2,127.0.0.53", "0.0.0.0"},
    };
    for (const Case& c : cases) {
        const std::vector<CheckedRow> rows =
            CheckPlan({Move(2, "0288ab000001", "10.88.1.1", c.planDns)},
                      {{{"10.88.0.1", "255.255.0.0", "10.88.0.101", c.deviceDns}, "0288ab000001", {}, {}}},
                      {});
        ASSERT_EQ(rows.size(), 1u);
        // Both settings are dereferenced on the next line, so the test has to stop here if one is
        // absent. The row's reason then tells why.
        ASSERT_TRUE(rows[0].wanted && rows[0].old) << rows[0].reason;
        EXPECT_EQ(RequestDns(*rows[0].wanted, *rows[0].old), c.request) << c.planDns << " / " << c.deviceDns;
    }
}

}  // namespace
}  // namespace korvane
