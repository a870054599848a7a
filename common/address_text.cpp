// SPDX-License-Identifier: MIT
#include "common/address_text.h"

namespace korvane {

// Reads an IPv4 address in one strict pass from left to right and gives its four numbers, or
// nothing at the first deviation. Leading zeros count as decimal, so 010 is 10.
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
        // Reading up to four digits lets 0010 be refused by length, while value stays below 10000.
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

}  // namespace korvane
