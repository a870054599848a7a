// SPDX-License-Identifier: MIT
#include "manager/device_roster.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// Feeds hand-built search replies into a roster and checks the rows it keeps. The MAC text alone
// is the key: its first reply makes the row, and a later one changes nothing. The roster carries
// state from one Add to the next, so the order of the calls decides the row numbers expected here.
DiscoveryPacket Reply(const std::string& mac, const std::string& ip) {
    DiscoveryPacket reply = DiscoveryPacket::Make(Command::SearchReply);
    reply.SetText(kMacField, mac);
    reply.SetText(kIpField, ip);
    reply.SetText(kMaskField, "255.255.255.0");
    reply.SetText(kGatewayField, "0.0.0.0");
    reply.SetText(kDnsField, "10.66.0.53,10.66.0.54");
    return reply;
}

TEST(DeviceRoster, ListsEachMacTextOnceInOrderOfArrivalFirstReplyWins) {
    CDeviceRoster roster;
    EXPECT_EQ(roster.Add(Reply("0288ab000002", "10.66.0.2")), CDeviceRoster::Added::New);
    EXPECT_EQ(roster.Add(Reply("0288ab000001", "10.66.0.1")), CDeviceRoster::Added::New);
    EXPECT_EQ(roster.Add(Reply("0288ab000002", "10.66.0.99")), CDeviceRoster::Added::Listed);
    // Letter case counts, as in the window's rows.
    EXPECT_EQ(roster.Add(Reply("0288AB000002", "10.66.0.3")), CDeviceRoster::Added::New);
    ASSERT_EQ(roster.Size(), 3u);
    EXPECT_EQ(roster[0].mac, u"0288ab000002");
    EXPECT_EQ(roster[0].ip, u"10.66.0.2");
    EXPECT_EQ(roster[0].dns, u"10.66.0.53,10.66.0.54");
    EXPECT_EQ(roster[1].mac, u"0288ab000001");
    EXPECT_EQ(roster.FindRow(u"0288AB000002"), 2);
    EXPECT_EQ(roster.FindRow(u"0288ab000009"), -1);

    roster.Clear();
    EXPECT_EQ(roster.Size(), 0u);
    EXPECT_EQ(roster.FindRow(u"0288ab000002"), -1);
    EXPECT_EQ(roster.Add(Reply("0288ab000002", "10.66.0.5")), CDeviceRoster::Added::New);
    EXPECT_EQ(roster[0].ip, u"10.66.0.5");
}

TEST(DeviceRoster, AFullRosterRefusesNewMacTextsOnly) {
    CDeviceRoster roster;
    for (std::size_t n = 0; n < kMostDevicesPerSearch; ++n) {
        // The MAC texts are the decimal numbers from 0 up, so "7" below is a row already held.
        ASSERT_EQ(roster.Add(Reply(std::to_string(n), "10.66.0.1")), CDeviceRoster::Added::New);
    }
    EXPECT_EQ(roster.Add(Reply("new", "10.66.0.1")), CDeviceRoster::Added::Full);
    // A known MAC is answered with Listed even when there is no room, so the lookup comes before
    // the limit.
    EXPECT_EQ(roster.Add(Reply("7", "10.66.0.1")), CDeviceRoster::Added::Listed);
    EXPECT_EQ(roster.Size(), kMostDevicesPerSearch);
}

}  // namespace
}  // namespace korvane
