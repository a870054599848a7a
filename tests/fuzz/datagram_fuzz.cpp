// SPDX-License-Identifier: MIT
// libFuzzer target: the datagram's decoding on any bytes, as the receive path presets its
// buffer and lets a shorter datagram overwrite only its own length. Checked against a plain
// reading of the layout: magic, little-endian command, texts cut at their field's end, and the
// dotted-decimal reading the device applies.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/address_text.h"
#include "protocol/discovery_packet.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using korvane::DiscoveryPacket;
using korvane::TextField;
using korvane::fuzz::Require;

constexpr TextField kFields[] = {korvane::kMacField, korvane::kIpField, korvane::kGatewayField,
                                 korvane::kMaskField, korvane::kDnsField};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DiscoveryPacket packet = DiscoveryPacket::Preset();
    const std::size_t taken = std::min(size, korvane::kPacketSize);
    std::memcpy(packet.bytes.data(), data, taken);
    const auto& b = packet.bytes;

    const bool magic = b[0] == 'K' && b[1] == 'V' && b[2] == 'N' && b[3] == 'P' && b[4] == 0;
    Require(packet.HasValidMagic() == magic, "magic");
    const std::uint32_t command =
        b[8] | (b[9] << 8) | (b[10] << 16) | (static_cast<std::uint32_t>(b[11]) << 24);
    Require(packet.CommandValue() == static_cast<std::int32_t>(command), "command");

    for (const TextField field : kFields) {
        const std::string text = packet.Text(field);
        Require(text.size() < field.width || b[field.offset + field.width - 1] != 0, "text length");
        Require(text.size() <= field.width, "text within its field");
        Require(text.find('\0') == std::string::npos, "no NUL inside a text");
        Require(std::memcmp(text.data(), b.data() + field.offset, text.size()) == 0, "text bytes");
        if (text.size() < field.width) Require(b[field.offset + text.size()] == 0, "text ends");
        Require(korvane::IsDottedDecimal(text) == korvane::fuzz::NaiveDottedQuad(text),
                "dotted decimal");

        // Written back, a text keeps its field's terminator and leaves every other byte alone.
        DiscoveryPacket copy = packet;
        copy.SetText(field, text);
        const std::string again = copy.Text(field);
        Require(again == text.substr(0, field.width - 1), "SetText round trip");
        Require(copy.bytes[field.offset + field.width - 1] == 0, "terminator kept");
        for (std::size_t i = 0; i < korvane::kPacketSize; ++i) {
            if (i < field.offset || i >= field.offset + field.width) {
                Require(copy.bytes[i] == b[i], "other bytes untouched");
            }
        }
    }
    DiscoveryPacket commanded = packet;
    commanded.SetCommand(packet.CommandValue());
    Require(commanded.bytes == packet.bytes, "command round trip");
    return 0;
}
