// SPDX-License-Identifier: MIT
#include "protocol/relay_envelope.h"

#include <algorithm>
#include <cstring>

namespace korvane {
namespace {

// "KVRL", then the version: a device datagram starts "KVNP" and a zero byte, so neither
// reads as the other.
constexpr std::uint8_t kMagic[4] = {'K', 'V', 'R', 'L'};
constexpr std::uint8_t kVersion = 1;
// magic 0-3, version 4, kind 5, reserved 6-7, request id 8-11 (little-endian)
constexpr std::size_t kHeader = 12;
// Forward's body by offset: address 12, port 16, two zero bytes 18, interface name 20 to 35,
// device datagram from 36; 36 + 112 gives the 148 asserted below.
constexpr std::size_t kForwardAddress = kHeader;
constexpr std::size_t kForwardPort = kHeader + 4;
constexpr std::size_t kForwardInterface = kHeader + 8;
constexpr std::size_t kForwardInner = kForwardInterface + kRelayInterfaceField;
static_assert(kForwardInner + kPacketSize == kLargestRelayEnvelope);

bool Known(std::uint8_t kind) { return kind >= 1 && kind <= 6; }
bool KnownRefusal(std::uint8_t reason) { return reason >= 1 && reason <= 4; }

// Low byte first: 5001 (0x1389) in two bytes is written as 0x89, 0x13. Bits above the given byte
// count are dropped.
void PutLittle(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i, value >>= 8) out[at + i] = value & 0xFF;
}

// Walks from the highest byte down, so 0x89, 0x13 gives 0x13 and then 0x1389. The caller has
// checked the length.
std::uint32_t GetLittle(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[at + i];
    return value;
}

}  // namespace

std::size_t RelayEnvelopeSize(RelayKind kind) {
    switch (kind) {
        case RelayKind::Request:
            return kHeader + kRelayCookieSize + kPacketSize;
        case RelayKind::Cookie:
        case RelayKind::KeepAlive:
            return kHeader + kRelayCookieSize;
        case RelayKind::Accepted:
            return kHeader;
        case RelayKind::Forward:
            return kLargestRelayEnvelope;
        case RelayKind::Refused:
            // The reason, then three zero bytes.
            return kHeader + 4;
    }
    return 0;
}

std::string RelayRefusalText(RelayRefusal reason) {
    switch (reason) {
        case RelayRefusal::ManagersServed:
            return "every manager slot is taken";
        case RelayRefusal::ChangesNotAllowed:
            return "changes are not allowed from this address (--allow-changes)";
        case RelayRefusal::Replaced:
            return "a newer session from the same address took its place";
        case RelayRefusal::RateLimited:
            return "over its envelopes per second";
    }
    return "refused";
}

std::vector<std::uint8_t> EncodeRelayEnvelope(const RelayEnvelope& envelope) {
    std::vector<std::uint8_t> out(RelayEnvelopeSize(envelope.kind), 0);
    std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
    out[4] = kVersion;
    out[5] = static_cast<std::uint8_t>(envelope.kind);
    PutLittle(out, 8, envelope.requestId, 4);
    switch (envelope.kind) {
        case RelayKind::Request:
            std::copy(envelope.cookie.begin(), envelope.cookie.end(), out.begin() + kHeader);
            std::copy(envelope.inner.bytes.begin(), envelope.inner.bytes.end(),
                      out.begin() + kHeader + kRelayCookieSize);
            break;
        case RelayKind::Cookie:
        case RelayKind::KeepAlive:
            std::copy(envelope.cookie.begin(), envelope.cookie.end(), out.begin() + kHeader);
            break;
        case RelayKind::Accepted:
            break;
        case RelayKind::Forward: {
            PutLittle(out, kForwardAddress, envelope.deviceAddress, 4);
            PutLittle(out, kForwardPort, envelope.devicePort, 2);
            const std::size_t n =
                std::min(envelope.interfaceName.size(), kRelayInterfaceField - 1);
            std::memcpy(out.data() + kForwardInterface, envelope.interfaceName.data(), n);
            std::copy(envelope.inner.bytes.begin(), envelope.inner.bytes.end(),
                      out.begin() + kForwardInner);
            break;
        }
        case RelayKind::Refused:
            out[kHeader] = static_cast<std::uint8_t>(envelope.refusal);
            break;
    }
    return out;
}

std::optional<RelayEnvelope> DecodeRelayEnvelope(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeader) return std::nullopt;
    if (!std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) return std::nullopt;
    if (bytes[4] != kVersion || !Known(bytes[5]) || bytes[6] != 0 || bytes[7] != 0) {
        return std::nullopt;
    }
    RelayEnvelope envelope;
    envelope.kind = static_cast<RelayKind>(bytes[5]);
    if (bytes.size() != RelayEnvelopeSize(envelope.kind)) return std::nullopt;
    envelope.requestId = GetLittle(bytes, 8, 4);
    const auto takeInner = [&](std::size_t at) {
        std::copy_n(bytes.begin() + at, kPacketSize, envelope.inner.bytes.begin());
        return envelope.inner.HasValidMagic();
    };
    switch (envelope.kind) {
        case RelayKind::Request:
            std::copy_n(bytes.begin() + kHeader, kRelayCookieSize, envelope.cookie.begin());
            if (!takeInner(kHeader + kRelayCookieSize)) return std::nullopt;
            break;
        case RelayKind::Cookie:
        case RelayKind::KeepAlive:
            std::copy_n(bytes.begin() + kHeader, kRelayCookieSize, envelope.cookie.begin());
            break;
        case RelayKind::Accepted:
            break;
        case RelayKind::Forward: {
            envelope.deviceAddress = GetLittle(bytes, kForwardAddress, 4);
            envelope.devicePort = static_cast<std::uint16_t>(GetLittle(bytes, kForwardPort, 2));
            if (bytes[kForwardPort + 2] != 0 || bytes[kForwardPort + 3] != 0) return std::nullopt;
            const auto* name = bytes.data() + kForwardInterface;
            const auto* end = std::find(name, name + kRelayInterfaceField, std::uint8_t{0});
            if (end == name + kRelayInterfaceField) return std::nullopt;
            if (!std::all_of(end, name + kRelayInterfaceField, [](auto b) { return b == 0; })) {
                return std::nullopt;
            }
            envelope.interfaceName.assign(name, end);
            if (!takeInner(kForwardInner)) return std::nullopt;
            break;
        }
        case RelayKind::Refused:
            if (!KnownRefusal(bytes[kHeader]) || bytes[kHeader + 1] != 0 ||
                bytes[kHeader + 2] != 0 || bytes[kHeader + 3] != 0) {
                return std::nullopt;
            }
            envelope.refusal = static_cast<RelayRefusal>(bytes[kHeader]);
            break;
    }
    return envelope;
}

}  // namespace korvane
