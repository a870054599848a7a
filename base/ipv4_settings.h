// SPDX-License-Identifier: MIT
#pragma once
// A host's IPv4 settings: address, mask, default gateway and DNS servers, always in this order,
// and the rules that both the manager and the device apply to them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/outcome.h"

namespace korvane {

// One address, read strictly: four numbers 0 to 255 of one to three digits joined by dots and
// nothing around them (IsDottedDecimal; "010" reads as ten); its text is the plain form.
class Ipv4Address {
public:
    constexpr Ipv4Address() = default;
    constexpr explicit Ipv4Address(std::uint32_t value) : bits(value) {}
    static std::optional<Ipv4Address> Parse(std::string_view text);

    constexpr std::uint32_t Value() const { return bits; }
    std::array<int, 4> Octets() const;
    std::string Text() const;
    bool operator==(const Ipv4Address&) const = default;

private:
    std::uint32_t bits = 0;
};

// The settings as texts: as a device reports them, a user writes them or a file stores them
// (the window holds them as UTF-16). Nothing is checked by holding them.
template <typename Text>
struct BasicIpv4Settings {
    // All four or none. A type built on this one is initialised with these in braces of their
    // own ({{ip, mask, gateway, dns}, mac}): a flat list of texts does not compile, rather than
    // shift each text into the field before it.
    BasicIpv4Settings() = default;
    BasicIpv4Settings(Text ipText, Text maskText, Text gatewayText, Text dnsText)
        : ip(std::move(ipText)),
          mask(std::move(maskText)),
          gateway(std::move(gatewayText)),
          dns(std::move(dnsText)) {}

    Text ip, mask, gateway, dns;
    bool operator==(const BasicIpv4Settings&) const = default;
};
using Ipv4Settings = BasicIpv4Settings<std::string>;

// The gateway text of a host without a default route. A device without one may report none at
// all; an empty gateway means this one.
inline constexpr std::string_view kNoGateway = "0.0.0.0";
std::string GatewayOrNone(std::string gateway);

// The DNS text that names no server: what the window sends for a blank field and a device
// reports without servers. Sent, it leaves the device's servers as they are.
inline constexpr std::string_view kNoDns = "0.0.0.0";
bool NamesNoDnsServer(std::string_view dns);
// Every entry of a DNS text, separated by "," (as devices report them) or ";" (as they store
// them), empty ones left out; unchecked.
std::vector<std::string> SplitDns(std::string_view dns);
// "a,b": the servers as a device reports them.
std::string JoinDns(const std::vector<std::string>& servers);
// The DNS servers that a device takes from a text, at most two, unchecked. With ";" each entry
// counts only when a ";" follows it ("a;" or "a;b;"; a text that begins with ";" names none).
// Without ";" the text is one address as a manager sends it, or a comma-joined list as devices
// report theirs, of which the first two count. kNoDns names none: the servers stay as they are.
std::vector<std::string> DnsEntries(std::string_view dns);

// Why settings could not work on any host, as "<field> <text> <why>" naming ip, mask, gateway or
// dns; done when they could: plain dotted texts (no group with a leading zero), a contiguous mask
// that is not 0.0.0.0, a unicast address that is neither the network's nor the broadcast address
// of its mask (a /31 or /32 has neither), a gateway that is 0.0.0.0 (none) or a unicast address
// that is not link-local nor the network's or broadcast address of the new subnet (one outside
// it is the manager's to warn about), and a DNS text that is kNoDns or entries, separated by
// ";" or ",", that are each a server (CheckDnsServer).
Outcome CheckWorkableSetting(const Ipv4Settings& settings);
bool IsWorkableSetting(const Ipv4Settings& settings);

// Why one address cannot be a host's DNS server ("dns 127.0.0.53 is a loopback address"): not
// plain dotted decimal, not unicast, or link-local. A device may report such a server (a local
// resolver stub) but is never sent one.
Outcome CheckDnsServer(const std::string& server);

// How a text from elsewhere is shown (made safe for a terminal, say); none: as it is.
using ShownText = std::string (*)(std::string);

// A field whose text differs between two settings.
struct SettingDifference {
    std::string_view field;  // "ip", "mask", "gateway" or "dns"
    std::string was, now;
};
// The fields, in order, whose texts differ.
std::vector<SettingDifference> Differences(const Ipv4Settings& was, const Ipv4Settings& now);
// "ip A → B".
std::string DifferenceText(const SettingDifference& difference, ShownText shown = nullptr);

// "ip A, mask M, gateway G, dns D".
std::string SettingsText(const Ipv4Settings& settings, ShownText shown = nullptr);

}  // namespace korvane
