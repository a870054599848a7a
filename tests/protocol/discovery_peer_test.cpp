// SPDX-License-Identifier: MIT
#include "protocol/discovery_peer.h"

#include <gtest/gtest.h>

#include "tests/support/fakes.h"
#include "tests/support/raw_udp.h"

namespace korvane {
namespace {

// Runs the discovery peer on a fake network that can refuse ports, broadcast or sockets, deliver
// datagrams and record what was sent. Each test gets a fixture of its own, so refusals and
// undelivered datagrams do not carry over. The order of the members matters: the factory is built
// from the network and the peer from the factory, and members are constructed as declared.
class DiscoveryPeerTest : public ::testing::Test {
protected:
    test::FakeNetwork network;
    test::CFakeSocketFactory sockets{network};
    CDiscoveryPeer peer{sockets};
};

TEST_F(DiscoveryPeerTest, BindFailsOnATakenPortOrARefusedBroadcastAndSaysWhy) {
    network.takenPorts.insert(5001);
    EXPECT_EQ(peer.BindUdpPort(5001).reason(), "port 5001 taken");
    EXPECT_TRUE(peer.BindUdpPort(5002));
    EXPECT_EQ(peer.BindUdpPort(70000).reason(), "no UDP port 70000");
    network.refuseBroadcast = true;
    EXPECT_EQ(peer.BindUdpPort(5003).reason(), "broadcast refused");
    // Broadcast is still refused here, so the expected text also shows that a failed socket is
    // reported ahead of a refused broadcast.
    network.refuseSockets = true;
    EXPECT_EQ(peer.BindUdpPort(5004).reason(), "no UDP socket: socket refused");
}

TEST_F(DiscoveryPeerTest, ReceiveStoresTheSourceOnlyForWholeData) {
    ASSERT_TRUE(peer.BindUdpPort(5001));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool sourceStored;
        std::int32_t command;
        bool validMagic;
    };
    std::vector<std::uint8_t> longer = test::HandMadeHead(2);
    longer.resize(200, 0xEE);
    const Case cases[] = {
        {"whole reply", test::HandMadeHead(2), true, 2, true},
        {"empty datagram keeps the preset", {}, false, 0, true},
        {"three magic letters", {'K', 'V', 'N'}, true, 0, true},
        {"three other letters", {'A', 'B', 'C'}, true, 0, false},
        {"twelve-byte reply", test::HandMadeHead(2, 12), true, 2, true},
        {"longer than 112: head kept, counts as failed", longer, false, 2, true},
    };
    for (const auto& c : cases) {
        network.Deliver({c.bytes, 0x0A000005, 5003});
        // Zero stands for "not stored", as neither the address nor the port delivered is 0.
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        DiscoveryPacket buffer;
        // The filler shows that the call presets the buffer itself: after an empty datagram the
        // command is 0 and the magic valid, which bytes of 0x55 could not give. The same preset
        // completes "KVN" to a valid magic, while "ABC" spoils it.
        buffer.bytes.fill(0x55);
        peer.ReceiveDatagram(buffer, address, port);
        EXPECT_EQ(port, c.sourceStored ? 5003 : 0) << c.name;
        EXPECT_EQ(address, c.sourceStored ? 0x0A000005u : 0u) << c.name;
        EXPECT_EQ(buffer.CommandValue(), c.command) << c.name;
        EXPECT_EQ(buffer.HasValidMagic(), c.validMagic) << c.name;
    }
}

TEST_F(DiscoveryPeerTest, ShortDatagramLeavesThePresetZerosBehindIt) {
    ASSERT_TRUE(peer.BindUdpPort(5001));
    network.Deliver({test::HandMadeReply("abc", "1.2.3.4", "", "", ""), 1, 1});
    // Nine bytes: the last one sent is the lowest byte of the command, and its other three come
    // from the preset.
    network.Deliver({{'K', 'V', 'N', 'P', 0, 0, 0, 0, 2}, 1, 1});
    DiscoveryPacket buffer;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    peer.ReceiveDatagram(buffer, address, port);
    peer.ReceiveDatagram(buffer, address, port);
    EXPECT_EQ(buffer.CommandValue(), 2);
    EXPECT_EQ(buffer.Text(kMacField), "");  // nothing of the earlier reply survives
    EXPECT_EQ(buffer.Text(kIpField), "");
}

TEST_F(DiscoveryPeerTest, SendsTheWholePacketToTheBroadcastPort) {
    ASSERT_TRUE(peer.BindUdpPort(5000));
    EXPECT_TRUE(peer.SendDatagram(BuildSearchRequest(), 5001));
    const auto sent = network.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 5001);
    EXPECT_EQ(sent[0].bytes, test::HandMadeHead(1));
}

}  // namespace
}  // namespace korvane
