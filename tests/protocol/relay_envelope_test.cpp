// SPDX-License-Identifier: MIT
#include "protocol/relay_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/raw_udp.h"

namespace korvane {
namespace {

// Checks the envelope that carries discovery packets through a relay, both as a struct and as
// bytes. The helpers make a sample of each kind, and the tests encode the samples, decode them
// again, spoil bytes or change the length; decoding gives an empty optional for what it refuses.
// Two tests keep the formats apart: an envelope taken as a device datagram has no valid magic, and
// a device datagram, whole or cut short, does not decode.
DiscoveryPacket Reply() {
    DiscoveryPacket packet = DiscoveryPacket::Make(Command::SearchReply);
    packet.SetText(kMacField, "0288ab000001");
    packet.SetText(kIpField, "10.67.0.11");
    return packet;
}

RelayEnvelope Envelope(RelayKind kind, std::uint32_t id, RelayCookie cookie = {},
                       DiscoveryPacket inner = {}) {
    RelayEnvelope envelope;
    envelope.kind = kind;
    envelope.requestId = id;
    envelope.cookie = cookie;
    envelope.inner = inner;
    return envelope;
}

// Tests pick samples by position, so the order is fixed: 0 request, 1 cookie, 2 accepted, 3
// forward, 4 keep-alive, 5 refused. A kind inserted before the end would shift the indices onto
// the wrong samples.
std::vector<RelayEnvelope> OneOfEachKind() {
    RelayEnvelope forward = Envelope(RelayKind::Forward, 42, {}, Reply());
    forward.deviceAddress = 0x0A43000B;
    forward.devicePort = 5100;
    forward.interfaceName = "kv0";
    RelayEnvelope refused = Envelope(RelayKind::Refused, 11);
    refused.refusal = RelayRefusal::Replaced;
    return {Envelope(RelayKind::Request, 0x01020304, {1, 2, 3, 4, 5, 6, 7, 8}, BuildSearchRequest()),
            Envelope(RelayKind::Cookie, 7, {9, 9, 9, 9, 9, 9, 9, 9}),
            Envelope(RelayKind::Accepted, 0xFFFFFFFF), forward,
            Envelope(RelayKind::KeepAlive, 3, {8, 7, 6, 5, 4, 3, 2, 1}), refused};
}

// What the receive path of a manager or a device makes of these bytes: a preset buffer that
// the datagram overwrites up to its own length.
DiscoveryPacket AsDeviceDatagram(const std::vector<std::uint8_t>& bytes) {
    // The preset has a valid magic of its own, so the check fails only if the envelope's first
    // bytes overwrite it with something else. The copy stops at the packet size because an
    // envelope with a packet inside is longer than this buffer.
    DiscoveryPacket packet = DiscoveryPacket::Preset();
    std::memcpy(packet.bytes.data(), bytes.data(), std::min(bytes.size(), kPacketSize));
    return packet;
}

TEST(RelayEnvelope, EveryKindRoundTripsAtItsOwnExactLength) {
    for (const RelayEnvelope& sent : OneOfEachKind()) {
        SCOPED_TRACE(static_cast<int>(sent.kind));
        const std::vector<std::uint8_t> wire = EncodeRelayEnvelope(sent);
        ASSERT_EQ(wire.size(), RelayEnvelopeSize(sent.kind));
        EXPECT_LE(wire.size(), kLargestRelayEnvelope);
        const auto got = DecodeRelayEnvelope(wire);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->kind, sent.kind);
        EXPECT_EQ(got->requestId, sent.requestId);
        // Encoding the result again covers the fields that are not compared one by one here, such
        // as the cookie, the inner packet and the refusal.
        EXPECT_EQ(EncodeRelayEnvelope(*got), wire);

        std::vector<std::uint8_t> longer = wire;
        longer.push_back(0);
        EXPECT_FALSE(DecodeRelayEnvelope(longer).has_value()) << "one byte more";
        EXPECT_FALSE(DecodeRelayEnvelope(std::span(wire).first(wire.size() - 1)).has_value())
            << "one byte less";
    }
}

TEST(RelayEnvelope, ARefusalCarriesItsReason) {
    const std::vector<std::uint8_t> wire = EncodeRelayEnvelope(OneOfEachKind()[5]);
    EXPECT_EQ(wire.size(), 16u);
    // The reason is the first byte after the 12-byte head; with three reserved bytes behind it,
    // that makes the 16.
    EXPECT_EQ(wire[12], 3);
    const auto got = DecodeRelayEnvelope(wire);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->refusal, RelayRefusal::Replaced);
    EXPECT_EQ(got->requestId, 11u);
}

TEST(RelayEnvelope, ForwardCarriesTheDeviceSourceAndTheRelaysInterface) {
    const auto got = DecodeRelayEnvelope(EncodeRelayEnvelope(OneOfEachKind()[3]));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->deviceAddress, 0x0A43000Bu);
    EXPECT_EQ(got->devicePort, 5100);
    EXPECT_EQ(got->interfaceName, "kv0");
    EXPECT_EQ(got->inner.bytes, Reply().bytes);
}

TEST(RelayEnvelope, ABrokenHeadOrBodyIsNoEnvelope) {
    struct Case {
        const char* what;
        std::size_t kindIndex;
        std::size_t offset;
        std::uint8_t value;
    };
    // Each case spoils a valid sample, picked by kindIndex, at one offset. For example, "kv0"
    // takes bytes 20 to 22 of a forward and its terminator byte 23, so an 'x' at 30 lies behind
    // the end of the name.
    const Case cases[] = {
        {"magic", 0, 3, 'P'},
        {"version", 0, 4, 2},
        {"unknown kind", 2, 5, 7},
        {"kind zero", 2, 5, 0},
        {"reserved byte", 1, 6, 1},
        {"inner magic of a request", 0, 20, 'X'},
        {"inner magic of a forward", 3, 36, 'X'},
        {"forward's reserved bytes", 3, 18, 1},
        {"interface name unterminated", 3, 35, 'x'},
        {"bytes behind the interface name", 3, 30, 'x'},
        {"refusal reason zero", 5, 12, 0},
        {"unknown refusal reason", 5, 12, 5},
        {"refusal's reserved bytes", 5, 15, 1},
    };
    const std::vector<RelayEnvelope> kinds = OneOfEachKind();
    for (const Case& c : cases) {
        std::vector<std::uint8_t> wire = EncodeRelayEnvelope(kinds[c.kindIndex]);
        // An 'x' at 35 alone would leave the terminator after "kv0" in place and only repeat the
        // case of bytes behind the name; filling 20 to 35 leaves the name without an end.
        if (std::string_view(c.what) == "interface name unterminated") {
            std::fill(wire.begin() + 20, wire.begin() + 36, 'x');
        }
        wire[c.offset] = c.value;
        EXPECT_FALSE(DecodeRelayEnvelope(wire).has_value()) << c.what;
    }
}

TEST(RelayEnvelope, AnEnvelopeIsNeverADeviceDatagram) {
    for (const RelayEnvelope& envelope : OneOfEachKind()) {
        const std::vector<std::uint8_t> wire = EncodeRelayEnvelope(envelope);
        EXPECT_FALSE(AsDeviceDatagram(wire).HasValidMagic()) << static_cast<int>(envelope.kind);
    }
}

TEST(RelayEnvelope, ADeviceDatagramIsNeverAnEnvelope) {
    std::vector<std::vector<std::uint8_t>> datagrams = {
        test::HandMadeHead(1),
        test::HandMadeReply("0288ab000001", "10.67.0.11", "10.67.0.1", "255.255.255.0", "10.67.0.1"),
        {'K', 'V', 'N'},
        {},
    };
    const auto setAddress = BuildSetAddress("0288ab000001", {10, 0, 0, 7}, {255, 0, 0, 0},
                                            {10, 0, 0, 1}, {10, 0, 0, 1});
    datagrams.emplace_back(setAddress.bytes.begin(), setAddress.bytes.end());
    // A forward holds its 112-byte packet from byte 36 on, so it is at least 148 bytes long. The
    // prefixes of this datagram reach that length, which those of an ordinary packet do not.
    std::vector<std::uint8_t> long200(200, 0);
    std::copy_n(test::HandMadeHead(2).begin(), 12, long200.begin());
    datagrams.push_back(long200);
    for (const auto& datagram : datagrams) {
        EXPECT_FALSE(DecodeRelayEnvelope(datagram).has_value()) << datagram.size() << " bytes";
        // Nor can any length of a device datagram be an envelope's: its magic differs.
        for (std::size_t n = 0; n <= datagram.size(); ++n) {
            ASSERT_FALSE(DecodeRelayEnvelope(std::span(datagram).first(n)).has_value());
        }
    }
}

TEST(RelayEnvelope, ALongInterfaceNameIsCutToFitItsTerminator) {
    RelayEnvelope forward = OneOfEachKind()[3];
    forward.interfaceName = std::string(40, 'n');
    const auto got = DecodeRelayEnvelope(EncodeRelayEnvelope(forward));
    ASSERT_TRUE(got.has_value());
    // The field is bytes 20 to 35 of the envelope, 16 in all, so 15 of the 40 letters stay and the
    // last byte is the terminator.
    EXPECT_EQ(got->interfaceName, std::string(kRelayInterfaceField - 1, 'n'));
}

}  // namespace
}  // namespace korvane
