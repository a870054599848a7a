// SPDX-License-Identifier: MIT
// A plan made from a range: which devices it moves, in which order, which addresses it skips,
// and every request it refuses before anything is planned.
#include "manager/plan_range.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/address_text.h"

namespace korvane {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Gives PlanFromRange a range and a fixed segment of eight devices, and checks which device gets
// which address or why the request is refused. Request fills in a mask and a gateway, a test then
// changes the fields it is about, and Assigned turns the result into "mac ip" lines so that order
// and address are compared at once. Two further tests cover the text that such requests are made
// from: ParseAddressRange for the range and ParseMacList for the list of devices. This helper
// dereferences the parsed address unchecked, so it must be given well-formed text.
Ipv4Address A(const char* text) { return *Ipv4Address::Parse(text); }

FoundDevice Box(std::string mac, std::string ip, std::string gateway = "10.99.1.1",
                std::optional<std::string> via = std::nullopt) {
    return {{std::move(ip), "255.255.255.0", std::move(gateway), "10.99.1.53"},
            std::move(mac),
            {},
            std::move(via)};
}

// Five factory twins at 10.99.1.108 (in no order of MAC), and three that have their own.
std::vector<FoundDevice> Segment() {
    // The twins share an address, so the MAC alone can order them. The lowest one is spelt with
    // colons and capitals: compared as plain text it would sort after the others, since ':' comes
    // after '8', so the expected order holds only if MACs are compared by value. The devices
    // ending in f1 and f2 hold .3 and .2, which makes order by MAC differ from order by address.
    return {Box("0288ab000005", "10.99.1.108"),
            Box("0288ab000003", "10.99.1.108"),
            Box("02:88:AB:00:00:01", "10.99.1.108"),
            Box("0288ab000004", "10.99.1.108"),
            Box("0288ab000002", "10.99.1.108"),
            Box("0288ab0000f1", "10.88.3.3", "10.88.3.1"),
            Box("0288ab0000f2", "10.88.3.2", "10.88.3.1"),
            Box("0288ab0000f3", "10.99.1.20")};
}

RangeRequest Request(const char* first, const char* last, const char* mask = "255.255.255.0") {
    RangeRequest request;
    request.first = A(first);
    request.last = A(last);
    request.mask = A(mask);
    request.gateway = A("10.88.3.254");
    return request;
}

// "mac ip" of each row, in the plan's order.
std::vector<std::string> Assigned(const Result<std::vector<RangeRow>>& rows) {
    std::vector<std::string> lines;
    // A refused request becomes a single line with its reason, so the matcher prints that reason
    // and the missing rows are never dereferenced.
    if (!rows) return {"failed: " + rows.reason()};
    for (const RangeRow& row : *rows) lines.push_back(row.device.mac + " " + row.now.ip);
    return lines;
}

// An address counts as in use when a device outside the plan holds it or a device answers with it
// as its gateway. One held by a device that the plan itself moves may be given out again.
TEST(PlanRangeTest, DevicesTakeTheRangeInTheirOrderSkippingEveryAddressInUse) {
    struct Case {
        const char* what;
        RangeRequest request;
        std::vector<std::string> expected;
    };
    RangeRequest byIp = Request("10.88.3.0", "10.88.3.253");
    byIp.order = PlanOrder::Ip;
    // The filter goes by the address a device answers with now, which picks all five twins and
    // leaves the other three where they are.
    RangeRequest only = Request("10.88.3.1", "10.88.3.20");
    only.only = A("10.99.1.108");
    // The list is in falling order on purpose. The rows come out by MAC, so 0288ab000002 gets .10
    // although it is listed second.
    RangeRequest listed = Request("10.88.3.10", "10.88.3.20");
    listed.macs = {{"0288ab0000f3", "0288ab000002"}};
    // A gateway that the request names inside its range is refused, but a device's own gateway
    // there is just passed over. The first twin therefore gets 10.99.1.2.
    RangeRequest ownGateway = Request("10.99.1.1", "10.99.1.30");
    ownGateway.only = A("10.99.1.108");
    ownGateway.gateway.reset();  // the twins' own, 10.99.1.1, is in the range: skipped
    // In the first case .0 is the network's address and .1 the gateway of two devices, so handing
    // out starts at .2. That .2 and .3 are held now does not matter, as both holders move too.
    // With only the twins in the plan those holders stay, and the same search starts at .4.
    const std::vector<Case> table = {
        {"all by MAC: network address and the gateway a device answers with skipped",
         Request("10.88.3.0", "10.88.3.253"),
         {"02:88:AB:00:00:01 10.88.3.2", "0288ab000002 10.88.3.3", "0288ab000003 10.88.3.4",
          "0288ab000004 10.88.3.5", "0288ab000005 10.88.3.6", "0288ab0000f1 10.88.3.7",
          "0288ab0000f2 10.88.3.8", "0288ab0000f3 10.88.3.9"}},
        {"all by current address, twins by MAC",
         byIp,
         {"0288ab0000f2 10.88.3.2", "0288ab0000f1 10.88.3.3", "0288ab0000f3 10.88.3.4",
          "02:88:AB:00:00:01 10.88.3.5", "0288ab000002 10.88.3.6", "0288ab000003 10.88.3.7",
          "0288ab000004 10.88.3.8", "0288ab000005 10.88.3.9"}},
        {"only the twins: .1 a gateway, .2 and .3 held by devices the plan leaves",
         only,
         {"02:88:AB:00:00:01 10.88.3.4", "0288ab000002 10.88.3.5", "0288ab000003 10.88.3.6",
          "0288ab000004 10.88.3.7", "0288ab000005 10.88.3.8"}},
        {"a list: its devices, in order of MAC",
         listed,
         {"0288ab000002 10.88.3.10", "0288ab0000f3 10.88.3.11"}},
        {"each keeps its own gateway, which is skipped",
         ownGateway,
         {"02:88:AB:00:00:01 10.99.1.2", "0288ab000002 10.99.1.3", "0288ab000003 10.99.1.4",
          "0288ab000004 10.99.1.5", "0288ab000005 10.99.1.6"}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        EXPECT_THAT(Assigned(PlanFromRange(c.request, Segment())), ElementsAreArray(c.expected));
    }
}

// A row keeps the device as it answered beside its new settings, so the old address and the relay
// it was reached through stay at hand.
TEST(PlanRangeTest, EachRowCarriesTheSharedSettingsAndTheDevicesRoute) {
    // One address for one device is the tightest fit, and shows that the last address of a range
    // belongs to it.
    RangeRequest request = Request("10.88.3.5", "10.88.3.5");
    request.only = A("10.99.1.20");
    request.dns = {"10.88.1.53", "10.88.2.53"};
    std::vector<FoundDevice> devices = Segment();
    devices.back().via = "10.72.0.2:5002";
    const auto rows = PlanFromRange(request, devices);
    ASSERT_TRUE(rows) << rows.reason();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().now,
              (Ipv4Settings{"10.88.3.5", "255.255.255.0", "10.88.3.254", "10.88.1.53,10.88.2.53"}));
    EXPECT_EQ(rows->front().device.via, "10.72.0.2:5002");
    EXPECT_EQ(rows->front().device.ip, "10.99.1.20") << "the row remembers what it answered with";

    // No servers given: the cell stays empty, which keeps the device's; no gateway given: its
    // own, none included.
    request.dns.clear();
    request.gateway.reset();
    devices.back().gateway = "";
    request.first = request.last = A("10.99.1.5");
    const auto kept = PlanFromRange(request, devices);
    ASSERT_TRUE(kept) << kept.reason();
    EXPECT_EQ(kept->front().now, (Ipv4Settings{"10.99.1.5", "255.255.255.0", "0.0.0.0", ""}));
}

TEST(PlanRangeTest, TheManagersAndRelaysAddressesAndTheBroadcastAreSkipped) {
    RangeRequest request = Request("10.88.3.250", "10.88.3.255");
    request.gateway = A("10.88.3.1");
    request.only = A("10.99.1.108");
    // The list has plain MACs while one device answered with colons and capitals. It is still
    // found, and its row keeps the device's spelling.
    request.macs = {{"0288ab000001", "0288ab000002"}};
    // No device in the segment holds .250 or .252, so skipping them can come from this list alone.
    const std::vector<TakenAddress> taken = {{A("10.88.3.250").Value(), "this manager's"},
                                             {A("10.88.3.252").Value(), "a relay's"}};
    EXPECT_THAT(Assigned(PlanFromRange(request, Segment(), taken)),
                ElementsAreArray({"02:88:AB:00:00:01 10.88.3.251", "0288ab000002 10.88.3.253"}));
    // Two devices never reach the end of the range. The third takes .254, the last address that
    // can be given, right before the broadcast.
    request.macs->push_back("0288ab000003");
    EXPECT_THAT(Assigned(PlanFromRange(request, Segment(), taken)),
                ElementsAreArray({"02:88:AB:00:00:01 10.88.3.251", "0288ab000002 10.88.3.253",
                                  "0288ab000003 10.88.3.254"}));
    // A /31 has neither a network's nor a broadcast address.
    RangeRequest pair = Request("10.88.3.6", "10.88.3.7", "255.255.255.254");
    // Both addresses of the pair go to devices, so no gateway fits: one of the two would be held
    // by the range, and any other lies outside its subnet.
    pair.gateway = A("0.0.0.0");
    pair.macs = {{"0288ab000001", "0288ab000002"}};
    EXPECT_THAT(Assigned(PlanFromRange(pair, Segment())),
                ElementsAreArray({"02:88:AB:00:00:01 10.88.3.6", "0288ab000002 10.88.3.7"}));
}

// For the short range, .1 is a gateway in use and .2 to .5 are left: 4 for 8 devices, 4 missing.
// With the twins alone, .2 and .3 are held by devices that stay, so of .2 to .4 one is left for 5.
// These counts depend on the addresses in Segment.
TEST(PlanRangeTest, BadRequestsAreRefusedWithTheirReasonAndNothingPlanned) {
    struct Case {
        const char* what;
        RangeRequest request;
        const char* reason;
    };
    // Takes the request by value and returns the changed copy, so a table entry can be written as
    // one expression. The change is auto because each lambda has a type of its own.
    const auto with = [](RangeRequest r, auto change) {
        change(r);
        return r;
    };
    const std::vector<Case> cases = {
        {"reversed", Request("10.88.3.20", "10.88.3.1"),
         "the range 10.88.3.20-10.88.3.1 is reversed: 10.88.3.1 comes before 10.88.3.20"},
        {"too small", Request("10.88.3.1", "10.88.3.5"),
         "the range 10.88.3.1-10.88.3.5 has 4 free addresses for 8 devices: 4 missing"},
        {"too small with --only",
         with(Request("10.88.3.2", "10.88.3.4"),
              [](RangeRequest& r) { r.only = A("10.99.1.108"); }),
         "has 1 free address for 5 devices: 4 missing"},
        {"not in one subnet", Request("10.88.3.200", "10.88.4.10"),
         "the range 10.88.3.200-10.88.4.10 is not within one subnet of mask 255.255.255.0: "
         "10.88.3.200 is in 10.88.3.0/24, 10.88.4.10 in 10.88.4.0/24"},
        {"holds the gateway",
         with(Request("10.88.3.1", "10.88.3.50"),
              [](RangeRequest& r) { r.gateway = A("10.88.3.1"); }),
         "the range 10.88.3.1-10.88.3.50 holds the gateway 10.88.3.1"},
        {"gateway outside the subnet",
         with(Request("10.88.3.1", "10.88.3.50"),
              [](RangeRequest& r) { r.gateway = A("10.88.4.1"); }),
         "gateway 10.88.4.1 is outside the range's subnet 10.88.3.0/24"},
        {"no mask", Request("10.88.3.1", "10.88.3.50", "0.0.0.0"),
         "is not a contiguous subnet mask"},
        {"a gap in the mask", Request("10.88.3.1", "10.88.3.50", "255.0.255.0"),
         "mask 255.0.255.0 is not a contiguous subnet mask"},
        {"no host address", Request("127.0.0.1", "127.0.0.9", "255.0.0.0"),
         "holds 127.0.0.1, which no host can have"},
        {"loopback's block as its end", Request("126.255.255.254", "127.0.0.5", "128.0.0.0"),
         "holds 127.0.0.5, which no host can have"},
        {"three servers",
         with(Request("10.88.3.10", "10.88.3.50"),
              [](RangeRequest& r) {
                  r.dns = {"10.1.1.1", "10.1.1.2", "10.1.1.3"};
              }),
         "at most two servers"},
        {"a server no device is sent",
         with(Request("10.88.3.10", "10.88.3.50"), [](RangeRequest& r) { r.dns = {"127.0.0.53"}; }),
         "127.0.0.53"},
        {"unknown MACs",
         with(Request("10.88.3.10", "10.88.3.50"),
              [](RangeRequest& r) {
                  // One of the three is in the segment, yet the whole request is refused and no
                  // plan is made for the one that did answer.
                  r.macs = {{"0288ab000001", "0288abffff01", "0288abffff02"}};
              }),
         "2 of the 3 MACs of the list did not answer: 0288abffff01, 0288abffff02"},
        {"nobody at --only",
         with(Request("10.88.3.10", "10.88.3.50"),
              [](RangeRequest& r) { r.only = A("192.168.1.108"); }),
         "no device answers with 192.168.1.108"},
        {"own gateways outside the new subnet",
         with(Request("10.88.3.10", "10.88.3.50"),
              [](RangeRequest& r) {
                  r.gateway.reset();
                  r.only = A("10.99.1.108");
              }),
         "5 of the devices have a gateway outside 10.88.3.0/24 (02:88:AB:00:00:01 10.99.1.1, "
         "0288ab000002 10.99.1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rows = PlanFromRange(c.request, Segment());
        ASSERT_FALSE(rows);
        // A substring is enough, since several entries give just the telling part of a longer
        // reason.
        EXPECT_THAT(rows.reason(), HasSubstr(c.reason));
    }
    // The range itself is good here, so the refusal is due to the empty list of devices; an empty
    // plan is not returned as a success.
    EXPECT_THAT(PlanFromRange(Request("10.88.3.1", "10.88.3.9"), {}).reason(),
                HasSubstr("no device to plan"));
    // A device's own gateway that no host can have, behind a first row that is fine.
    std::vector<FoundDevice> devices = Segment();
    devices[6].gateway = "10.88.3.255";
    RangeRequest own = Request("10.88.3.10", "10.88.3.20");
    own.gateway.reset();
    own.macs = {{"0288ab0000f1", "0288ab0000f2"}};
    EXPECT_THAT(PlanFromRange(own, devices).reason(),
                HasSubstr("settings that cannot work: gateway 10.88.3.255"));
}

// The length after the slash becomes a mask, so /24 reads as 255.255.255.0. Both ends must be
// written out in full.
TEST(PlanRangeTest, ARangeIsReadStrictly) {
    const auto range = ParseAddressRange("10.88.3.1-10.88.3.20/24");
    ASSERT_TRUE(range) << range.reason();
    EXPECT_EQ(range->first, A("10.88.3.1"));
    EXPECT_EQ(range->last, A("10.88.3.20"));
    EXPECT_EQ(range->mask, A("255.255.255.0"));
    // A range without a length is still accepted. Its mask stays unset, which is not the same as a
    // mask of 0.0.0.0.
    EXPECT_FALSE(ParseAddressRange("10.88.3.1-10.88.3.20")->mask);
    // Among these are an end shortened to "20", a length of 33, one past the greatest, a third
    // address, a leading zero in "01", and a length put after the first address. All get the same
    // reason, which shows the expected form.
    for (const char* bad :
         {"10.88.3.1", "10.88.3.1-", "-10.88.3.1", "10.88.3.1-20", "10.88.3.1-10.88.3.20/33",
          "10.88.3.1-10.88.3.2-10.88.3.3", "10.88.3.01-10.88.3.20", "10.88.3.1/24-10.88.3.20"}) {
        SCOPED_TRACE(bad);
        const auto parsed = ParseAddressRange(bad);
        ASSERT_FALSE(parsed);
        EXPECT_THAT(parsed.reason(), HasSubstr("is not a range FIRST-LAST[/LEN]"));
    }
}

// The three forms are told apart by the text itself. MACs come out in lower case without
// separators, in order of first appearance and once each.
TEST(PlanRangeTest, AListOfMacsIsAPlanOrOneMacALine) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> macs;
    };
    // In the third list a byte order mark stands before the header and the lines end in different
    // ways. The MAC ending in 03 comes first, then 01, then 03 again in capitals, so the result is
    // 03, 01: the repeat is dropped and nothing is sorted.
    const std::vector<Case> cases = {
        {"search --csv",
         "MAC,IP,mask,gateway,dns,elapsed_ms\n02:88:AB:00:00:01,10.1.1.1,255.0.0.0,,,3\n"
         "0288ab000002,10.1.1.2,255.0.0.0,,,4\n",
         {"0288ab000001", "0288ab000002"}},
        {"search --json",
         "[{\"mac\":\"0288ab000002\",\"ip\":\"\",\"mask\":\"\",\"gateway\":\"\",\"dns\":\"\"}]",
         {"0288ab000002"}},
        {"one a line, header, blank lines, CRLF, twice",
         "\xEF\xBB\xBFMac\r\n02-88-ab-00-00-03\r\n\r\n  0288ab000001 \n0288AB000003\n",
         {"0288ab000003", "0288ab000001"}},
        {"no header", "0288ab000001", {"0288ab000001"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto macs = ParseMacList(c.text);
        ASSERT_TRUE(macs) << macs.reason();
        EXPECT_EQ(*macs, c.macs);
    }
    for (const auto& [text, reason] : std::vector<std::pair<const char*, const char*>>{
             {"0288ab000001\nnot-a-mac\n", "line 2: 'not-a-mac' is not a MAC address"},
             {"MAC\nMAC\n", "line 2: 'MAC' is not a MAC address"},
             {"", "no MAC in the list"},
             {"MAC,IP\n0288ab000001,10.1.1.1\n", "line 1: no mask column"},
             {"MAC,IP,mask,gateway,dns\nzz,,,,\n", "line 2: 'zz' is not a MAC address"},
         }) {
        SCOPED_TRACE(text);
        const auto macs = ParseMacList(text);
        ASSERT_FALSE(macs);
        // The reason is read after the check above has shown a failure, and is matched in part
        // because more text may follow, such as the forms a MAC can take.
        EXPECT_THAT(macs.reason(), HasSubstr(reason));
    }
}

}  // namespace
}  // namespace korvane
