// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/address_text.h"
#include "base/ipv4_settings.h"

namespace korvane {

inline constexpr std::size_t kPacketSize = 112;
inline constexpr std::uint16_t kDevicePort = 5001;

enum class Command : std::int32_t {
    SearchRequest = 1,
    SearchReply = 2,
    SetAddress = 3,
    AddressApplied = 4,
    // A device's refusal of a SetAddress for it (protocol/address_refusal.h). Not one of the
    // window's commands: the window drops it as it drops any number it does not know.
    AddressRefused = 5,
    // A device's notice of a change it took, naming it (protocol/address_change_notice.h); the
    // window drops it too.
    AddressChanged = 6,
};

// The text fields in wire order, with their offsets and widths (terminator included).
struct TextField {
    std::size_t offset;
    std::size_t width;
};
inline constexpr TextField kMacField{12, 18};
inline constexpr TextField kIpField{30, 16};
inline constexpr TextField kGatewayField{46, 16};
inline constexpr TextField kMaskField{62, 16};
inline constexpr TextField kDnsField{78, 32};

// The one datagram of the protocol: 112 bytes, magic "KVNP" and a zero byte, a little-endian
// 32-bit command at offset 8, five zero-terminated narrow texts.
struct DiscoveryPacket {
    std::array<std::uint8_t, kPacketSize> bytes{};

    // All zeros, then the magic with its zero byte: the sender's and the receiver's preset.
    static DiscoveryPacket Preset();
    // Preset plus the command.
    static DiscoveryPacket Make(Command command);

    bool HasValidMagic() const;
    std::int32_t CommandValue() const;
    void SetCommand(std::int32_t value);

    // The field's text up to its first zero byte, never beyond the field's end.
    std::string Text(TextField field) const;
    // At most width - 1 bytes of `text`, then zeros up to the field's end.
    void SetText(TextField field, std::string_view text);

    std::span<const std::uint8_t> Wire() const { return bytes; }
};

// The settings texts of a search reply or an address change.
Ipv4Settings SettingsOf(const DiscoveryPacket& packet);

// The manager's requests, built exactly as the window builds them.
DiscoveryPacket BuildSearchRequest();
using Octets = std::array<int, 4>;
DiscoveryPacket BuildSetAddress(std::string_view mac, const Octets& ip, const Octets& mask,
                                const Octets& gateway, const Octets& dns);

}  // namespace korvane
