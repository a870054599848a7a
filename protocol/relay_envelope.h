// SPDX-License-Identifier: MIT
#pragma once
// What a manager and a relay on a device segment send each other by unicast. Its own magic
// keeps it apart from the devices' datagram both ways: a relay never takes a device datagram
// for a request, nor a manager an envelope for a device's answer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/discovery_packet.h"

namespace korvane {

// The relay's port unless --port says otherwise: neither the devices' 5001 nor one of the
// manager's sequence.
inline constexpr std::uint16_t kRelayPort = 5002;

enum class RelayKind : std::uint8_t {
    // Manager to relay: broadcast `inner` on the segment, with the cookie the relay gave.
    Request = 1,
    // Relay to manager: the cookie to repeat; the answer to a request without a valid one.
    Cookie = 2,
    // Relay to manager: the request was broadcast, or the keep-alive found its window open.
    Accepted = 3,
    // Relay to manager: a device's datagram that reached the port opened for that manager.
    Forward = 4,
    // Manager to relay: the manager still listens for request `requestId`.
    KeepAlive = 5,
    // Relay to manager: request `requestId` was not acted on, and why. Sent only to a source
    // that proved it receives at its address (its cookie was valid).
    Refused = 6,
};

// Why a relay did not act on a cookie-proven request.
enum class RelayRefusal : std::uint8_t {
    ManagersServed = 1,     // every manager slot is taken
    ChangesNotAllowed = 2,  // a SetAddress from outside --allow-changes
    Replaced = 3,           // a newer session of the same source address took this one's slot
    RateLimited = 4,        // over the source's envelopes per second
};
// "every manager slot is taken", ...: how a manager tells its user.
std::string RelayRefusalText(RelayRefusal reason);

inline constexpr std::size_t kRelayCookieSize = 8;
using RelayCookie = std::array<std::uint8_t, kRelayCookieSize>;
// Room for the interface's name and its terminator.
inline constexpr std::size_t kRelayInterfaceField = 16;

struct RelayEnvelope {
    RelayKind kind = RelayKind::Request;
    std::uint32_t requestId = 0;
    RelayCookie cookie{};       // Request, Cookie, KeepAlive; all zeros: none yet
    DiscoveryPacket inner{};    // Request, Forward: a device datagram (its magic valid)
    std::uint32_t deviceAddress = 0;  // Forward: the device's source, host byte order
    std::uint16_t devicePort = 0;     // Forward
    std::string interfaceName;        // Forward: the relay's interface it arrived on
    RelayRefusal refusal = RelayRefusal::ManagersServed;  // Refused
};

// Every envelope's length, exact: a datagram of any other length is no envelope.
std::size_t RelayEnvelopeSize(RelayKind kind);
inline constexpr std::size_t kLargestRelayEnvelope = 148;

// The wire form. The interface name is cut to fit its field with its terminator.
std::vector<std::uint8_t> EncodeRelayEnvelope(const RelayEnvelope& envelope);
// nullopt unless `bytes` is exactly one well-formed envelope: magic, version, a known kind at
// its length, zero reserved bytes, a device datagram inside where the kind carries one, a
// terminated interface name with nothing behind it.
std::optional<RelayEnvelope> DecodeRelayEnvelope(std::span<const std::uint8_t> bytes);

}  // namespace korvane
