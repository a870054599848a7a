// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Four groups of one to three decimal digits, each at most 255, joined by single dots, with
// nothing before or after: the only address form that is ever applied to a host.
bool IsDottedDecimal(std::string_view text);
// The four numbers of a text that IsDottedDecimal accepts.
std::optional<std::array<int, 4>> ParseDottedDecimal(std::string_view text);
// The same address as one number, first group in the high byte.
std::optional<std::uint32_t> ParseIpv4(std::string_view text);

// Dotted decimal where no group has a zero in front of further digits: some readers take
// "010" as octal eight, so such a text means different addresses to different programs.
bool IsPlainDottedDecimal(std::string_view text);
// Ones only in front of zeros (0.0.0.0 and 255.255.255.255 included).
bool IsContiguousMask(std::uint32_t mask);
// An address a host or gateway can have: not in 0/8, loopback 127/8, multicast 224/4 or the
// reserved 240/4 (which holds 255.255.255.255).
bool IsUnicastAddress(std::uint32_t address);

// A block of IPv4 addresses: "A.B.C.D/LEN" (LEN 0 to 32) or one address "A.B.C.D". Host bits
// given in front of the length are cleared.
struct Ipv4Block {
    std::uint32_t network = 0;
    std::uint32_t mask = 0;
    bool Contains(std::uint32_t address) const { return (address & mask) == network; }
};
std::optional<Ipv4Block> ParseIpv4Block(std::string_view text);

// "%d.%d.%d.%d"
std::string FormatDottedQuad(const std::array<int, 4>& octets);
// The dotted text of an address held as one number, first group in the high byte.
std::string FormatIpv4(std::uint32_t address);

}  // namespace korvane
