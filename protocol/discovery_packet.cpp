// SPDX-License-Identifier: MIT
#include "protocol/discovery_packet.h"

#include <algorithm>
#include <cstring>

namespace korvane {
namespace {
// Builds and reads the fixed-size discovery datagram directly in its byte array, so no struct
// padding or host byte order reaches the wire. Requests start from Preset, then get their command
// and texts; bytes that nobody sets stay zero.
constexpr std::uint8_t kMagic[5] = {'K', 'V', 'N', 'P', 0};
constexpr std::size_t kCommandOffset = 8;
}  // namespace

DiscoveryPacket DiscoveryPacket::Preset() {
    DiscoveryPacket packet;
    std::copy(std::begin(kMagic), std::end(kMagic), packet.bytes.begin());
    return packet;
}

DiscoveryPacket DiscoveryPacket::Make(Command command) {
    DiscoveryPacket packet = Preset();
    packet.SetCommand(static_cast<std::int32_t>(command));
    return packet;
}

bool DiscoveryPacket::HasValidMagic() const {
    // The zero byte is compared too, so "KVNPX" doesn't match.
    return std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin());
}

std::int32_t DiscoveryPacket::CommandValue() const {
    // Little-endian on the wire whatever the host's byte order.
    std::uint32_t value = 0;
    // Starts at the highest byte: 04 03 02 01 reads as 0x01020304.
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[kCommandOffset + i];
    return static_cast<std::int32_t>(value);
}

void DiscoveryPacket::SetCommand(std::int32_t value) {
    auto u = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i, u >>= 8) bytes[kCommandOffset + i] = u & 0xFF;
}

std::string DiscoveryPacket::Text(TextField field) const {
    const auto* begin = bytes.data() + field.offset;
    // A field without a zero byte gives its full width.
    const auto* end = std::find(begin, begin + field.width, std::uint8_t{0});
    return std::string(begin, end);
}

void DiscoveryPacket::SetText(TextField field, std::string_view text) {
    auto* begin = bytes.data() + field.offset;
    // Clearing first removes the rest of a longer earlier text and provides the terminator.
    // `width` must be at least 1, or `width - 1` wraps around.
    std::fill(begin, begin + field.width, std::uint8_t{0});
    const std::size_t n = std::min(text.size(), field.width - 1);
    std::memcpy(begin, text.data(), n);
}

Ipv4Settings SettingsOf(const DiscoveryPacket& packet) {
    return {packet.Text(kIpField), packet.Text(kMaskField), packet.Text(kGatewayField),
            packet.Text(kDnsField)};
}

DiscoveryPacket BuildSearchRequest() { return DiscoveryPacket::Make(Command::SearchRequest); }

// The mask comes before the gateway here but after it on the wire; the field offsets decide the
// place, not the call order.
DiscoveryPacket BuildSetAddress(std::string_view mac, const Octets& ip, const Octets& mask,
                                const Octets& gateway, const Octets& dns) {
    DiscoveryPacket packet = DiscoveryPacket::Make(Command::SetAddress);
    packet.SetText(kMacField, mac);
    packet.SetText(kIpField, FormatDottedQuad(ip));
    packet.SetText(kMaskField, FormatDottedQuad(mask));
    packet.SetText(kGatewayField, FormatDottedQuad(gateway));
    packet.SetText(kDnsField, FormatDottedQuad(dns));
    return packet;
}

}  // namespace korvane
