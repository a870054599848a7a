// SPDX-License-Identifier: MIT
#include "manager/address_input.h"

#include "base/address_text.h"

namespace korvane {
namespace {

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Lower(char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; }

std::uint32_t PrefixMask(int length) {
    return length == 0 ? 0u : ~std::uint32_t{0} << (32 - length);
}

}  // namespace

std::optional<std::string> NormaliseMac(std::string_view text) {
    char separator = '\0';
    if (text.size() == 17) {
        separator = text[2];
        if (separator != ':' && separator != '-') return std::nullopt;
    } else if (text.size() != 12) {
        return std::nullopt;
    }
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool separatorPlace = separator != '\0' && i % 3 == 2;
        if (separatorPlace) {
            if (text[i] != separator) return std::nullopt;
        } else {
            if (!IsHex(text[i])) return std::nullopt;
            digits += Lower(text[i]);
        }
    }
    return digits;
}

std::optional<AddressAndPrefix> SplitPrefix(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return AddressAndPrefix{text, std::nullopt};
    const std::string length = text.substr(slash + 1);
    if (length.empty() || length.size() > 2 ||
        length.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int bits = std::stoi(length);
    if (bits > 32) return std::nullopt;
    return AddressAndPrefix{text.substr(0, slash), FormatIpv4(PrefixMask(bits))};
}

std::vector<std::string> PlausibilityWarnings(std::uint32_t ip, std::uint32_t mask,
                                              std::uint32_t gateway) {
    std::vector<std::string> warnings;
    // 0.0.0.0 asks for no default route.
    if (gateway != 0 && (gateway & mask) != (ip & mask)) {
        warnings.push_back("gateway " + FormatIpv4(gateway) + " is outside " + FormatIpv4(ip) +
                           "/" + FormatIpv4(mask));
    }
    return warnings;
}

}  // namespace korvane
