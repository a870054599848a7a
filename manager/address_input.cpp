// SPDX-License-Identifier: MIT
#include "manager/address_input.h"

#include "base/address_text.h"
#include "manager/shown_text.h"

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

std::string NotDottedQuad(std::string_view field, const std::string& text, WrittenAs as) {
    const std::string name = as == WrittenAs::Options ? "--" + std::string(field) + ":"
                                                      : std::string(field);
    return name + " '" + Printable(text) + "' is not a dotted-quad IPv4 address";
}

Result<WrittenAddresses> ReadWrittenAddresses(const Ipv4Settings& written, WrittenAs as) {
    const bool options = as == WrittenAs::Options;
    const std::string dashes = options ? "--" : "";
    const std::optional<AddressAndPrefix> ip = SplitPrefix(written.ip);
    if (!ip) {
        return Outcome::Failed(dashes + "ip" + (options ? ": '" : " '") + Printable(written.ip) +
                               "': the prefix length after '/' must be 0 to 32");
    }
    std::string mask = written.mask;
    if (ip->mask) {
        if (!mask.empty() && ParseIpv4(mask) != ParseIpv4(*ip->mask)) {
            return Outcome::Failed(dashes + "ip " + Printable(written.ip) + " gives mask " +
                                   *ip->mask + " but " + dashes + "mask is '" + Printable(mask) +
                                   "'");
        }
        mask = *ip->mask;
    } else if (mask.empty() && options) {
        return Outcome::Failed("--mask is required unless --ip gives a prefix length (A/len)");
    }
    const std::pair<const char*, const std::string*> fields[] = {
        {"ip", &ip->address}, {"mask", &mask}, {"gateway", &written.gateway}};
    WrittenAddresses read;
    Ipv4Address* const addresses[] = {&read.ip, &read.mask, &read.gateway};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        const std::optional<Ipv4Address> parsed = Ipv4Address::Parse(*fields[i].second);
        if (!parsed) return Outcome::Failed(NotDottedQuad(fields[i].first, *fields[i].second, as));
        *addresses[i] = *parsed;
    }
    return read;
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
