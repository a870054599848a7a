// SPDX-License-Identifier: MIT
#include "base/address_text.h"

namespace korvane {

std::optional<std::array<int, 4>> ParseDottedDecimal(std::string_view text) {
    std::array<int, 4> octets{};
    std::size_t pos = 0;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        int value = 0;
        int digits = 0;
        // A fourth digit is taken only so that the check below fails: "0255" is refused though its
        // value fits. It also keeps value at 9999 or less.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + (text[pos] - '0');
            ++digits;
            ++pos;
        }
        if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
        octets[group] = value;
    }
    if (pos != text.size()) return std::nullopt;
    return octets;
}

bool IsDottedDecimal(std::string_view text) { return ParseDottedDecimal(text).has_value(); }

bool IsPlainDottedDecimal(std::string_view text) {
    if (!IsDottedDecimal(text)) return false;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const bool groupStart = i == 0 || text[i - 1] == '.';
        if (groupStart && text[i] == '0' && text[i + 1] != '.') return false;
    }
    return true;
}

bool IsContiguousMask(std::uint32_t mask) {
    const std::uint32_t hostBits = ~mask;
    return (hostBits & (hostBits + 1)) == 0;
}

bool IsUnicastAddress(std::uint32_t address) {
    const std::uint32_t first = address >> 24;
    return first != 0 && first != 127 && first < 224;
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    const auto octets = ParseDottedDecimal(text);
    if (!octets) return std::nullopt;
    std::uint32_t value = 0;
    for (const int octet : *octets) value = (value << 8) | static_cast<std::uint32_t>(octet);
    return value;
}

std::optional<Ipv4Block> ParseIpv4Block(std::string_view text) {
    const std::size_t slash = text.find('/');
    const auto address = ParseIpv4(text.substr(0, slash));
    if (!address) return std::nullopt;
    int length = 32;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        // Checked before std::stoi, which would throw on an empty or non-numeric text. "/08"
        // passes as 8.
        if (digits.empty() || digits.size() > 2 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        length = std::stoi(std::string(digits));
        if (length > 32) return std::nullopt;
    }
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. Length 20
    // shifts by 12 and gives 0xFFFFF000.
    const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
    return Ipv4Block{*address & mask, mask};
}

std::string FormatDottedQuad(const std::array<int, 4>& octets) {
    return std::to_string(octets[0]) + '.' + std::to_string(octets[1]) + '.' +
           std::to_string(octets[2]) + '.' + std::to_string(octets[3]);
}

std::string FormatIpv4(std::uint32_t address) {
    return FormatDottedQuad(
        {static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
         static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF)});
}

}  // namespace korvane
