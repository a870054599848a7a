// SPDX-License-Identifier: MIT
#include "protocol/discovery_packet.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/raw_udp.h"

namespace korvane {
namespace {

// Pins the layout of the discovery packet from both directions: hand-made bytes are read through
// the accessors, and built packets are compared with hand-made bytes. FromBytes carries raw bytes
// into a packet for the reading tests and copies no more than kPacketSize of them. The offsets
// written as plain numbers in the tests are part of the wire format, so they must not follow a
// change of the field constants.
DiscoveryPacket FromBytes(const std::vector<std::uint8_t>& bytes) {
    DiscoveryPacket packet;
    std::memcpy(packet.bytes.data(), bytes.data(), std::min(bytes.size(), kPacketSize));
    return packet;
}

TEST(DiscoveryPacket, SearchRequestIsMagicZeroAndCommandOneOnly) {
    // Comparing the whole array also catches a stray value in bytes that no accessor reads.
    const std::vector<std::uint8_t> expected = test::HandMadeHead(1);
    const DiscoveryPacket request = BuildSearchRequest();
    EXPECT_EQ(std::vector<std::uint8_t>(request.bytes.begin(), request.bytes.end()), expected);
}

TEST(DiscoveryPacket, ReadsEveryFieldOfAHandMadeReply) {
    const auto packet = FromBytes(test::HandMadeReply("001a2b3c4d5e", "192.168.1.20", "192.168.1.1",
                                                      "255.255.255.0", "8.8.8.8,8.8.4.4"));
    ASSERT_TRUE(packet.HasValidMagic());
    EXPECT_EQ(packet.CommandValue(), 2);
    EXPECT_EQ(packet.Text(kMacField), "001a2b3c4d5e");
    EXPECT_EQ(packet.Text(kIpField), "192.168.1.20");
    EXPECT_EQ(packet.Text(kGatewayField), "192.168.1.1");
    EXPECT_EQ(packet.Text(kMaskField), "255.255.255.0");
    EXPECT_EQ(packet.Text(kDnsField), "8.8.8.8,8.8.4.4");
}

TEST(DiscoveryPacket, SetAddressMatchesTheWireTableByteForByte) {
    // The builder takes the mask before the gateway, while the hand-made reply takes the gateway
    // first. All four addresses differ, so a swap shows up in the comparison.
    const DiscoveryPacket packet = BuildSetAddress("001a2b3c4d5e", {10, 0, 0, 7}, {255, 255, 0, 0},
                                                   {10, 0, 0, 1}, {10, 0, 0, 53});
    std::vector<std::uint8_t> expected =
        test::HandMadeReply("001a2b3c4d5e", "10.0.0.7", "10.0.0.1", "255.255.0.0", "10.0.0.53");
    expected[8] = 3;  // same layout as a reply, command 3
    EXPECT_EQ(std::vector<std::uint8_t>(packet.bytes.begin(), packet.bytes.end()), expected);
}

TEST(DiscoveryPacket, CommandIsLittleEndianWhateverTheHost) {
    auto bytes = test::HandMadeHead(0);
    bytes[8] = 0x02;
    EXPECT_EQ(FromBytes(bytes).CommandValue(), 2);
    bytes[8] = 0;
    // Byte 11 is the highest of the four: 0x02 there means 2 << 24, which is 0x02000000.
    bytes[11] = 0x02;
    EXPECT_EQ(FromBytes(bytes).CommandValue(), 0x02000000);
    // Four bytes of 0xFF must read as -1, because the command is a signed 32-bit value.
    bytes[8] = 0xFF;
    bytes[9] = 0xFF;
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
    EXPECT_EQ(FromBytes(bytes).CommandValue(), -1);
}

TEST(DiscoveryPacket, MagicNeedsItsZeroByte) {
    struct Case {
        const char* name;
        std::size_t index;
        std::uint8_t value;
        bool valid;
    };
    // The magic is four letters and a zero, at indexes 0 to 4. Each row changes one byte of a good
    // head, and the change at index 5 must make no difference.
    const Case cases[] = {
        {"intact", 0, 'K', true},
        {"fifth byte not zero", 4, 'X', false},
        {"lower-case letter", 0, 'k', false},
        {"last letter", 3, 'Q', false},
        {"reserved byte is never read", 5, 0xAA, true},
    };
    for (const auto& c : cases) {
        auto bytes = test::HandMadeHead(2);
        bytes[c.index] = c.value;
        EXPECT_EQ(FromBytes(bytes).HasValidMagic(), c.valid) << c.name;
    }
}

TEST(DiscoveryPacket, TextWithoutTerminatorStopsAtTheFieldEnd) {
    auto bytes = test::HandMadeHead(2);
    // The dns field covers bytes 78 to 109, so the 'x' in bytes 110 and 111 would turn up as
    // characters 33 and 34 if the read ran past the field. The mac field is filled to its full 18
    // bytes in the same way, and the ip field behind it must still read as empty.
    std::fill(bytes.begin() + 78, bytes.end(), 'x');  // dns and the two reserved bytes
    std::fill(bytes.begin() + 12, bytes.begin() + 30, 'm');
    const auto packet = FromBytes(bytes);
    EXPECT_EQ(packet.Text(kDnsField), std::string(32, 'x'));
    EXPECT_EQ(packet.Text(kMacField), std::string(18, 'm'));
    EXPECT_EQ(packet.Text(kIpField), "");
}

TEST(DiscoveryPacket, SetTextKeepsItsTerminatorAndClearsTheRest) {
    DiscoveryPacket packet = DiscoveryPacket::Make(Command::SearchReply);
    packet.SetText(kIpField, "255.255.255.255-and-more");
    EXPECT_EQ(packet.Text(kIpField), "255.255.255.255");
    EXPECT_EQ(packet.bytes[kIpField.offset + 15], 0);
    packet.SetText(kIpField, "1.2.3.4");
    EXPECT_EQ(packet.Text(kIpField), "1.2.3.4");
    for (std::size_t i = 7; i < 16; ++i) EXPECT_EQ(packet.bytes[kIpField.offset + i], 0) << i;
    EXPECT_EQ(packet.bytes[kGatewayField.offset], 0);  // the next field is untouched
}

TEST(DiscoveryPacket, SetAddressCutsAnOverlongMacInsideItsField) {
    // Of 40 characters, 17 fit the 18-byte field with its terminator. The ip text starts right
    // behind, so an overrun would damage it.
    const DiscoveryPacket packet = BuildSetAddress(std::string(40, 'a'), {1, 2, 3, 4},
                                                   {255, 0, 0, 0}, {1, 2, 3, 1}, {0, 0, 0, 0});
    EXPECT_EQ(packet.Text(kMacField), std::string(17, 'a'));
    EXPECT_EQ(packet.Text(kIpField), "1.2.3.4");
    EXPECT_EQ(packet.Text(kDnsField), "0.0.0.0");
}

}  // namespace
}  // namespace korvane
