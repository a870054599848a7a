// SPDX-License-Identifier: MIT
// The change tracker by the fake clock: which notices and answers count for a change, and when
// a search could verify it.
#include "manager/change_tracker.h"

#include <gtest/gtest.h>

#include "netconfig/static_address.h"
#include "tests/support/fakes.h"
#include "tests/support/raw_udp.h"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kNewIp = 0x0A42004D;  // 10.66.0.77

DiscoveryPacket Answer(const std::string& ip, const std::string& gateway) {
    DiscoveryPacket packet;
    const auto bytes = HandMadeReply("001a2b3c4d5e", ip, gateway, "255.255.0.0", "10.66.0.53");
    std::copy_n(bytes.begin(), kPacketSize, packet.bytes.begin());
    return packet;
}

class ChangeTrackerTest : public ::testing::Test {
protected:
    std::size_t Track(CChangeTracker& tracker) {
        return tracker.Track({{"10.66.0.77", "255.255.0.0", "0.0.0.0", ""}, "001a2b3c4d5e"}, kNewIp);
    }
    CFakeSleeper clock;
};

TEST_F(ChangeTrackerTest, OnlyANoticeFromTheNewAddressAfterTheRequestAndItsPauseCounts) {
    CChangeTracker tracker(clock, false, kAddressPause);
    const std::size_t change = Track(tracker);
    tracker.OnNotice({kNewIp, {}});
    EXPECT_FALSE(tracker.Now(change).appliedAfter) << "before its request: not of it";
    EXPECT_EQ(tracker.OtherNotices(), 1);
    tracker.MarkSent(change);
    clock.Sleep(1s);
    tracker.OnNotice({kNewIp, {}});
    EXPECT_EQ(tracker.Now(change).earlyNotices, 1);
    EXPECT_FALSE(tracker.Now(change).appliedAfter);
    tracker.OnNotice({0x0A420099, "10.71.0.2:5002"});
    EXPECT_EQ(tracker.OtherNotices(), 2);
    clock.Sleep(kAddressPause);
    tracker.OnNotice({kNewIp, "10.71.0.2:5002"});
    EXPECT_EQ(tracker.Now(change).appliedAfter, 9000);
    // Again from the same address: the change's own, counted once, no other's.
    tracker.OnNotice({kNewIp, {}});
    EXPECT_EQ(tracker.OtherNotices(), 2);
}

TEST_F(ChangeTrackerTest, AnAnswerWithTheNewSettingsVerifiesNoSoonerThanTheNoticeCouldCome) {
    CChangeTracker tracker(clock, true, kAddressPause);
    const std::size_t change = Track(tracker);
    tracker.MarkSent(change);
    EXPECT_FALSE(tracker.AwaitsVerification()) << "the device has its old address still";
    tracker.OnReply(Answer("10.66.0.77", ""), {});
    EXPECT_FALSE(tracker.Now(change).verifiedAfter) << "sooner than any notice";
    clock.Sleep(kAddressPause);
    EXPECT_TRUE(tracker.AwaitsVerification()) << "the notice may be lost";
    tracker.OnReply(Answer("10.66.0.5", ""), {});
    const CChangeTracker::State other = tracker.Now(change);
    EXPECT_FALSE(other.verifiedAfter);
    ASSERT_TRUE(other.lastAnswer);
    EXPECT_EQ(other.lastAnswer->ip, "10.66.0.5");
    // A device without a default route may report no gateway.
    tracker.OnReply(Answer("10.66.0.77", ""), {0x0A42004D, "10.71.0.2:5002"});
    EXPECT_EQ(tracker.Now(change).verifiedAfter, 8000);
    EXPECT_FALSE(tracker.AwaitsVerification());
}

TEST_F(ChangeTrackerTest, TheFirstRefusalOfAChangeSentEndsItsWaitAndNoLaterOne) {
    CChangeTracker tracker(clock, true, kAddressPause);
    const std::size_t change = Track(tracker);
    const std::size_t other =
        tracker.Track({{"10.66.0.78", "255.255.0.0", "0.0.0.0", ""}, "001a2b3c4d5f"}, kNewIp + 1);
    tracker.OnRefusal({"001a2b3c4d5e", "by device: early", {}});
    EXPECT_FALSE(tracker.Now(change).refused) << "before its request: not of it";
    tracker.MarkSent(change);
    tracker.MarkSent(other);
    clock.Sleep(120ms);
    tracker.OnRefusal({"001a2b3c4d5e", "by device: 10.88.0.1 is not in managers", {kNewIp, {}}});
    tracker.OnRefusal({"001a2b3c4d5e", "by relay 10.72.0.2:5002: not in --allow-changes", {}});
    tracker.OnRefusal({"0000000000ff", "by device: of a device not changed", {}});
    const CChangeTracker::State state = tracker.Now(change);
    EXPECT_EQ(state.refused, "by device: 10.88.0.1 is not in managers");
    EXPECT_EQ(state.refusedAfter, 120);
    EXPECT_FALSE(tracker.Now(other).refused);
    // The one left may still be verified; the refused one needs no search.
    clock.Sleep(kAddressPause);
    EXPECT_TRUE(tracker.AwaitsVerification());
    tracker.OnReply(Answer("10.66.0.77", ""), {});
    EXPECT_FALSE(tracker.Now(change).verifiedAfter);
    tracker.OnRefusal({"001a2b3c4d5f", "by device: settings that cannot work", {}});
    EXPECT_FALSE(tracker.AwaitsVerification());
}

TEST_F(ChangeTrackerTest, ARefusalAfterTheNoticeChangesNothing) {
    CChangeTracker tracker(clock, false, kAddressPause);
    const std::size_t change = Track(tracker);
    tracker.MarkSent(change);
    clock.Sleep(kAddressPause);
    tracker.OnNotice({kNewIp, {}});
    tracker.OnRefusal({"001a2b3c4d5e", "by device: commissioning window closed", {}});
    EXPECT_TRUE(tracker.Now(change).appliedAfter);
    EXPECT_FALSE(tracker.Now(change).refused);
}

}  // namespace
}  // namespace korvane::test
