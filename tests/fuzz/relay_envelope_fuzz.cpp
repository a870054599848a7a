// SPDX-License-Identifier: MIT
// libFuzzer target: the relay envelope's decoding on any bytes, as a relay and a manager take
// them off their sockets. An envelope that decodes is exactly its kind's length, encodes back
// to the very same bytes and is never also a device datagram; a device datagram never decodes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "protocol/relay_envelope.h"
#include "tests/fuzz/fuzz_check.h"

using korvane::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto envelope = korvane::DecodeRelayEnvelope(bytes);

    korvane::DiscoveryPacket asDevice = korvane::DiscoveryPacket::Preset();
    std::memcpy(asDevice.bytes.data(), data, std::min(size, korvane::kPacketSize));
    if (asDevice.HasValidMagic() && size > 0) Require(!envelope, "a device datagram decoded");
    if (!envelope) return 0;

    Require(size == korvane::RelayEnvelopeSize(envelope->kind), "length of its kind");
    Require(size <= korvane::kLargestRelayEnvelope, "within the largest");
    Require(!asDevice.HasValidMagic(), "an envelope passes as a device datagram");
    const auto wire = korvane::EncodeRelayEnvelope(*envelope);
    Require(wire.size() == size && std::equal(wire.begin(), wire.end(), data), "round trip");
    const bool carriesInner = envelope->kind == korvane::RelayKind::Request ||
                              envelope->kind == korvane::RelayKind::Forward;
    if (carriesInner) Require(envelope->inner.HasValidMagic(), "inner datagram's magic");
    Require(envelope->interfaceName.size() < korvane::kRelayInterfaceField, "interface name");
    return 0;
}
