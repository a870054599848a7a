// SPDX-License-Identifier: MIT
#include "protocol/address_refusal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace korvane {
namespace {

// Checks how a refused address request is packed into a packet, read back and turned into a
// sentence. The first test pins the byte offsets and what the reader makes of them, the second the
// cut of an overlong reason, and the third the wording, which needs no packet.
TEST(AddressRefusal, IsTheOneLayoutWithCommandFiveAndItsThreeTextsInTheirFields) {
    const DiscoveryPacket packet =
        BuildAddressRefused({"0288ab000003", "10.88.0.1", "is not in managers"});
    ASSERT_EQ(packet.Wire().size(), kPacketSize);
    EXPECT_EQ(std::memcmp(packet.bytes.data(), "KVNP\0\0\0\0\x05\0\0\0", 12), 0);
    EXPECT_EQ(std::memcmp(packet.bytes.data() + 12, "0288ab000003", 13), 0);
    EXPECT_EQ(std::memcmp(packet.bytes.data() + 30, "10.88.0.1", 10), 0);
    EXPECT_EQ(std::memcmp(packet.bytes.data() + 78, "is not in managers", 19), 0);
    // Gateway and mask unused, and the reserved tail: zeros.
    EXPECT_TRUE(std::all_of(packet.bytes.begin() + 46, packet.bytes.begin() + 78,
                            [](std::uint8_t b) { return b == 0; }));
    // The reason is 18 characters from byte 78, so its terminator is byte 96 and the zeros must
    // start at 97, the unused rest of the reason's field included.
    EXPECT_TRUE(std::all_of(packet.bytes.begin() + 97, packet.bytes.end(),
                            [](std::uint8_t b) { return b == 0; }));

    const AddressRefusal read = AddressRefusalOf(packet);
    EXPECT_EQ(read.mac, "0288ab000003");
    EXPECT_EQ(read.requester, "10.88.0.1");
    EXPECT_EQ(read.reason, "is not in managers");
}

TEST(AddressRefusal, AReasonTooLongForItsFieldIsCutInsideIt) {
    const std::string longer(40, 'x');
    const DiscoveryPacket packet = BuildAddressRefused({"0288ab000003", "10.88.0.1", longer});
    EXPECT_EQ(AddressRefusalOf(packet).reason, longer.substr(0, kMostRefusalReason));
    // The cut leaves room for a terminator: the byte right behind the longest kept text must be
    // zero.
    EXPECT_EQ(packet.bytes[78 + kMostRefusalReason], 0);
}

TEST(AddressRefusal, AReasonStartingWithIsIsSaidOfTheRequester) {
    struct Case {
        AddressRefusal refusal;
        const char* text;
    };
    // The requester goes in front only when the reason begins with the whole word "is"; "island"
    // shares the two letters and stays alone.
    const Case cases[] = {
        {{"m", "10.88.0.1", "is not in managers"}, "10.88.0.1 is not in managers"},
        {{"m", "10.88.0.1", "commissioning window closed"}, "commissioning window closed"},
        // Nobody to say it of: the reason as it came.
        {{"m", "", "is not in managers"}, "is not in managers"},
        {{"m", "10.88.0.1", "island"}, "island"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddressRefusalText(c.refusal), c.text) << c.refusal.reason;
    }
}

}  // namespace
}  // namespace korvane
