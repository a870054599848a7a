// SPDX-License-Identifier: MIT
#include "protocol/address_change_notice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace korvane {
namespace {

// Builds one address-change notice and checks it twice, byte by byte against fixed offsets and
// then through the reader. The raw comparison is needed because a builder and a reader that shared
// the same wrong offset would still pass a plain round trip.
TEST(AddressChangeNotice, IsTheOneLayoutWithCommandSixAndTheSettingsInTheFieldsOfAReply) {
    const DiscoveryPacket packet = BuildAddressChanged(
        {"0288ab000003", {"10.99.1.21", "255.255.255.0", "10.99.1.1", "10.99.1.53,10.99.1.54"}});
    ASSERT_EQ(packet.Wire().size(), kPacketSize);
    EXPECT_EQ(std::memcmp(packet.bytes.data(), "KVNP\0\0\0\0\x06\0\0\0", 12), 0);
    // Each length counts the terminating zero, here 12 characters and 1, so a text that runs on
    // into other bytes fails too.
    EXPECT_EQ(std::memcmp(packet.bytes.data() + 12, "0288ab000003", 13), 0);
    EXPECT_EQ(std::memcmp(packet.bytes.data() + 30, "10.99.1.21", 11), 0);
    // The gateway before the mask, as in every datagram.
    EXPECT_EQ(std::memcmp(packet.bytes.data() + 46, "10.99.1.1", 10), 0);
    EXPECT_EQ(std::memcmp(packet.bytes.data() + 62, "255.255.255.0", 14), 0);
    EXPECT_EQ(std::memcmp(packet.bytes.data() + 78, "10.99.1.53,10.99.1.54", 22), 0);
    EXPECT_TRUE(std::all_of(packet.bytes.begin() + 110, packet.bytes.end(),
                            [](std::uint8_t b) { return b == 0; }));

    const AddressChangeNotice read = AddressChangeNoticeOf(packet);
    EXPECT_EQ(read.mac, "0288ab000003");
    EXPECT_EQ(read.settings,
              Ipv4Settings("10.99.1.21", "255.255.255.0", "10.99.1.1", "10.99.1.53,10.99.1.54"));
}

}  // namespace
}  // namespace korvane
