// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

// A plain socket written against the system directly, not through the code under test: the
// independent peer of the socket tests. Only ever used inside a private network namespace.
class CRawUdp {
public:
    // Binds the wildcard address and `port` (0: any), broadcast enabled. Throws on failure.
    explicit CRawUdp(std::uint16_t port = 0);
    ~CRawUdp();
    CRawUdp(const CRawUdp&) = delete;
    CRawUdp& operator=(const CRawUdp&) = delete;

    std::uint16_t Port() const;
    // Out of interface `interfaceIndex` (IP_PKTINFO), which needs no route; 0: where the
    // routing table sends it. Throws on failure.
    void Broadcast(const std::vector<std::uint8_t>& bytes, std::uint16_t port,
                   std::uint32_t interfaceIndex = 0) const;
    struct Received {
        std::vector<std::uint8_t> bytes;
        std::uint16_t sourcePort;
        std::uint32_t interfaceIndex;  // where it arrived: the way back without a route
    };
    std::optional<Received> Receive(std::chrono::milliseconds timeout) const;

private:
    int fd = -1;
};

// The index of the namespace's interface kv0 (scripts/in-netns), the way a broadcast leaves
// there without a route.
std::uint32_t NetnsInterface();

// A SearchReply laid out byte by byte from the wire table, independent of the packet code.
std::vector<std::uint8_t> HandMadeReply(const std::string& mac, const std::string& ip,
                                        const std::string& gateway, const std::string& mask,
                                        const std::string& dns);
// Magic, its zero byte, reserved zeros and the command, then zeros up to `length` bytes.
std::vector<std::uint8_t> HandMadeHead(std::uint32_t command, std::size_t length = 112);

// The command and texts of a datagram, read by wire offsets independently of the packet code.
struct WireFields {
    std::uint32_t command;
    std::string mac, ip, gateway, mask, dns;
};
WireFields DecodeWire(const std::vector<std::uint8_t>& bytes);

}  // namespace korvane::test
