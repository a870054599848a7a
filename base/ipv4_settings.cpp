// SPDX-License-Identifier: MIT
#include "base/ipv4_settings.h"

#include <algorithm>
#include <bit>

#include "base/address_text.h"
#include "base/text_join.h"

namespace korvane {
namespace {

std::string NotPlain(const std::string& text) {
    return "'" + text + "' is not a plain dotted-decimal address (four numbers 0 to 255 without " +
           "leading zeros)";
}

// "<text> is ..." when a host cannot have `text` as its address or (`server`) as a gateway or a
// DNS server, which a link-local address cannot be either.
std::optional<std::string> NotAnAddressFor(const std::string& text, bool server) {
    if (!IsPlainDottedDecimal(text)) return NotPlain(text);
    const std::uint32_t value = *ParseIpv4(text);
    const auto within = [value](std::uint32_t network, int length) {
        return (value >> (32 - length)) == (network >> (32 - length));
    };
    if (value == 0xFFFFFFFFu) return text + " is the limited broadcast address";
    if (within(0x00000000u, 8)) return text + " is in 0.0.0.0/8, which names no host";
    if (within(0x7F000000u, 8)) return text + " is a loopback address";
    if (within(0xE0000000u, 4)) return text + " is a multicast address";
    if (!IsUnicastAddress(value)) return text + " is a reserved address (240.0.0.0/4)";
    if (server && within(0xA9FE0000u, 16)) return text + " is a link-local address";
    return std::nullopt;
}

// " is the network address of A/LEN" or its broadcast address, when `value` is either for the
// subnet of `host` under the contiguous `mask`; a /31 or /32 has neither.
std::optional<std::string> SubnetEdge(std::uint32_t value, std::uint32_t host, std::uint32_t mask) {
    const std::uint32_t hostBits = ~mask;
    if (std::popcount(hostBits) < 2 || (value & mask) != (host & mask)) return std::nullopt;
    const std::string subnet =
        FormatIpv4(host & mask) + "/" + std::to_string(std::popcount(mask));
    if ((value & hostBits) == 0) return " is the network address of " + subnet;
    if ((value & hostBits) == hostBits) return " is the broadcast address of " + subnet;
    return std::nullopt;
}

std::string Shown(ShownText shown, std::string text) {
    return shown == nullptr ? text : shown(std::move(text));
}

}  // namespace

std::optional<Ipv4Address> Ipv4Address::Parse(std::string_view text) {
    const std::optional<std::uint32_t> value = ParseIpv4(text);
    if (!value) return std::nullopt;
    return Ipv4Address(*value);
}

std::array<int, 4> Ipv4Address::Octets() const {
    return {static_cast<int>(bits >> 24), static_cast<int>((bits >> 16) & 0xFF),
            static_cast<int>((bits >> 8) & 0xFF), static_cast<int>(bits & 0xFF)};
}

std::string Ipv4Address::Text() const { return FormatIpv4(bits); }

std::string GatewayOrNone(std::string gateway) {
    return gateway.empty() ? std::string(kNoGateway) : gateway;
}

bool NamesNoDnsServer(std::string_view dns) { return dns == kNoDns; }

std::vector<std::string> SplitDns(std::string_view dns) {
    std::vector<std::string> servers;
    std::size_t start = 0;
    while (start <= dns.size()) {
        const std::size_t end = std::min(dns.find_first_of(",;", start), dns.size());
        if (end > start) servers.emplace_back(dns.substr(start, end - start));
        start = end + 1;
    }
    return servers;
}

std::string JoinDns(const std::vector<std::string>& servers) { return Join(servers, ","); }

std::vector<std::string> DnsEntries(std::string_view dns) {
    std::vector<std::string> entries;
    if (NamesNoDnsServer(dns)) return entries;
    const bool stored = dns.find(';') != std::string_view::npos;
    const char separator = stored ? ';' : ',';
    std::size_t start = 0;
    while (entries.size() < 2 && start <= dns.size()) {
        const std::size_t end = dns.find(separator, start);
        if (end == std::string_view::npos) {
            // A stored entry without its ";" does not count; a comma list's last one does.
            if (!stored && start < dns.size()) entries.emplace_back(dns.substr(start));
            break;
        }
        // ";" first, or an empty entry: what follows is not looked at.
        if (end == start) break;
        entries.emplace_back(dns.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

Outcome CheckDnsServer(const std::string& server) {
    if (const auto why = NotAnAddressFor(server, true)) return Outcome::Failed("dns " + *why);
    return Outcome::Done();
}

Outcome CheckWorkableSetting(const Ipv4Settings& settings) {
    const std::string& mask = settings.mask;
    if (!IsPlainDottedDecimal(mask)) return Outcome::Failed("mask " + NotPlain(mask));
    const std::uint32_t maskValue = *ParseIpv4(mask);
    if (!IsContiguousMask(maskValue)) return Outcome::Failed("mask " + mask + " is not contiguous");
    // A /0 puts every address on the link: no route would be left.
    if (maskValue == 0) return Outcome::Failed("mask 0.0.0.0 (/0) leaves the host no route");
    const std::string& ip = settings.ip;
    if (const auto why = NotAnAddressFor(ip, false)) return Outcome::Failed("ip " + *why);
    const std::uint32_t address = *ParseIpv4(ip);
    if (const auto why = SubnetEdge(address, address, maskValue)) {
        return Outcome::Failed("ip " + ip + *why);
    }
    const std::string& gateway = settings.gateway;
    if (!IsPlainDottedDecimal(gateway)) return Outcome::Failed("gateway " + NotPlain(gateway));
    if (*ParseIpv4(gateway) != 0) {
        if (const auto why = NotAnAddressFor(gateway, true)) return Outcome::Failed("gateway " + *why);
        // No host of the subnet has either (and the kernel takes no route through its broadcast
        // address); one outside the subnet may still be reached on the link.
        if (const auto why = SubnetEdge(*ParseIpv4(gateway), address, maskValue)) {
            return Outcome::Failed("gateway " + gateway + *why);
        }
    }
    if (NamesNoDnsServer(settings.dns)) return Outcome::Done();
    for (const std::string& server : SplitDns(settings.dns)) {
        if (Outcome usable = CheckDnsServer(server); !usable) return usable;
    }
    return Outcome::Done();
}

bool IsWorkableSetting(const Ipv4Settings& settings) {
    return CheckWorkableSetting(settings).done();
}

std::vector<SettingDifference> Differences(const Ipv4Settings& was, const Ipv4Settings& now) {
    std::vector<SettingDifference> differences;
    const auto compare = [&](std::string_view field, const std::string& a, const std::string& b) {
        if (a != b) differences.push_back({field, a, b});
    };
    compare("ip", was.ip, now.ip);
    compare("mask", was.mask, now.mask);
    compare("gateway", was.gateway, now.gateway);
    compare("dns", was.dns, now.dns);
    return differences;
}

std::string DifferenceText(const SettingDifference& difference, ShownText shown) {
    return std::string(difference.field) + " " + Shown(shown, difference.was) + " → " +
           Shown(shown, difference.now);
}

std::string SettingsText(const Ipv4Settings& settings, ShownText shown) {
    return "ip " + Shown(shown, settings.ip) + ", mask " + Shown(shown, settings.mask) +
           ", gateway " + Shown(shown, settings.gateway) + ", dns " + Shown(shown, settings.dns);
}

}  // namespace korvane
