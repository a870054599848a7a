// SPDX-License-Identifier: MIT
#include "netconfig/static_address.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/address_text.h"
#include "base/utf.h"
#include "common/quenlow_global.h"

namespace korvane {
namespace {

constexpr std::chrono::milliseconds kDnsPause{4000};

// Traced so that the operator sees in the event log why a device kept its old settings.
void ReportFailedStep(const std::string& reason) {
    const std::u16string text = u"address step failed: " + Utf8ToUtf16(reason);
    CQuenlowGlobal::EventReport(text.c_str(), kEventInformation);
}

// Traced when the step did not happen: nothing was started, so nothing is waited for.
Outcome Traced(Outcome outcome) {
    if (!outcome) ReportFailedStep(outcome.reason());
    return outcome;
}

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

// What the window sends for a blank DNS field, and for a device that reported no server.
bool NamesNoServer(const std::string& dns) { return dns == "0.0.0.0"; }

}  // namespace

std::vector<std::string> DnsEntries(const std::string& dns) {
    std::vector<std::string> entries;
    if (NamesNoServer(dns)) return entries;
    const bool stored = dns.find(';') != std::string::npos;
    const char separator = stored ? ';' : ',';
    std::size_t start = 0;
    while (entries.size() < 2 && start <= dns.size()) {
        const std::size_t end = dns.find(separator, start);
        if (end == std::string::npos) {
            // A stored entry without its ";" does not count; a comma list's last one does.
            if (!stored && start < dns.size()) entries.push_back(dns.substr(start));
            break;
        }
        // ";" first, or an empty entry: what follows is not looked at.
        if (end == start) break;
        entries.push_back(dns.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

Outcome CheckDnsServer(const std::string& server) {
    if (const auto why = NotAnAddressFor(server, true)) return Outcome::Failed("dns " + *why);
    return Outcome::Done();
}

Outcome CheckWorkableSetting(const std::string& ip, const std::string& gateway,
                             const std::string& mask, const std::string& dns) {
    if (!IsPlainDottedDecimal(mask)) return Outcome::Failed("mask " + NotPlain(mask));
    const std::uint32_t maskValue = *ParseIpv4(mask);
    if (!IsContiguousMask(maskValue)) return Outcome::Failed("mask " + mask + " is not contiguous");
    // A /0 puts every address on the link: no route would be left.
    if (maskValue == 0) return Outcome::Failed("mask 0.0.0.0 (/0) leaves the host no route");
    if (const auto why = NotAnAddressFor(ip, false)) return Outcome::Failed("ip " + *why);
    const std::uint32_t address = *ParseIpv4(ip);
    if (const auto why = SubnetEdge(address, address, maskValue)) {
        return Outcome::Failed("ip " + ip + *why);
    }
    if (!IsPlainDottedDecimal(gateway)) return Outcome::Failed("gateway " + NotPlain(gateway));
    if (*ParseIpv4(gateway) != 0) {
        if (const auto why = NotAnAddressFor(gateway, true)) return Outcome::Failed("gateway " + *why);
        // No host of the subnet has either (and the kernel takes no route through its broadcast
        // address); one outside the subnet may still be reached on the link.
        if (const auto why = SubnetEdge(*ParseIpv4(gateway), address, maskValue)) {
            return Outcome::Failed("gateway " + gateway + *why);
        }
    }
    if (NamesNoServer(dns)) return Outcome::Done();
    std::size_t start = 0;
    while (start <= dns.size()) {
        const std::size_t end = std::min(dns.find_first_of(";,", start), dns.size());
        const std::string entry = dns.substr(start, end - start);
        if (!entry.empty()) {
            if (Outcome server = CheckDnsServer(entry); !server) return server;
        }
        start = end + 1;
    }
    return Outcome::Done();
}

bool IsWorkableSetting(const std::string& ip, const std::string& gateway, const std::string& mask,
                       const std::string& dns) {
    return CheckWorkableSetting(ip, gateway, mask, dns).done();
}

Outcome ApplyStaticAddress(const AddressApplicationServices& services,
                           const std::string& adapterId, const std::string& ip,
                           const std::string& gateway, const std::string& mask,
                           const std::string& dns) {
    const Result<std::string> connection = services.shell.ConnectionName(adapterId);
    if (!connection) return Traced(connection.outcome());
    const std::string& name = connection.value();

    if (!IsDottedDecimal(ip) || !IsDottedDecimal(mask) || !IsDottedDecimal(gateway)) {
        return Traced(
            Outcome::Failed("not dotted decimal: " + ip + " " + mask + " " + gateway));
    }
    if (Outcome set = services.shell.SetStaticAddress(name, ip, mask, gateway); !set) {
        return Traced(set);
    }
    services.sleeper.Sleep(kAddressPause);

    const std::vector<std::string> servers = DnsEntries(dns);
    if (servers.empty() || !IsDottedDecimal(servers[0])) return Outcome::Done();
    if (Outcome set = services.shell.SetPrimaryDns(name, servers[0]); !set) return Traced(set);
    services.sleeper.Sleep(kDnsPause);

    if (servers.size() < 2 || !IsDottedDecimal(servers[1])) return Outcome::Done();
    if (Outcome added = services.shell.AddDns(name, servers[1], 2); !added) return Traced(added);
    services.sleeper.Sleep(kDnsPause);
    return Outcome::Done();
}

}  // namespace korvane
