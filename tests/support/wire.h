// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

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
