// SPDX-License-Identifier: MIT
#include "netconfig/static_address.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>

#include "base/address_text.h"
#include "common/quenlow_global.h"

namespace korvane {
namespace {

constexpr std::chrono::milliseconds kDnsPause{4000};

// Traced so that the operator sees in the event log why a device kept its old settings.
void ReportFailedStep(const std::string& reason) {
    const std::u16string text =
        u"address step failed: " + CQuenlowGlobal::ConvertUTF8ToUnicode(reason);
    CQuenlowGlobal::EventReport(text.c_str(), kEventInformation);
}

// Traced when the step did not happen: nothing was started, so nothing is waited for.
Outcome Traced(Outcome outcome) {
    if (!outcome) ReportFailedStep(outcome.reason());
    return outcome;
}

bool IsUnicastText(const std::string& text) {
    const auto value = ParseIpv4(text);
    return value && IsPlainDottedDecimal(text) && IsUnicastAddress(*value);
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

bool IsWorkableSetting(const std::string& ip, const std::string& gateway, const std::string& mask,
                       const std::string& dns) {
    if (!IsPlainDottedDecimal(mask) || !IsPlainDottedDecimal(gateway)) return false;
    const std::uint32_t maskValue = *ParseIpv4(mask);
    // A /0 puts every address on the link: no route would be left.
    if (maskValue == 0 || !IsContiguousMask(maskValue) || !IsUnicastText(ip)) return false;
    const std::uint32_t hostBits = ~maskValue;
    const std::uint32_t host = *ParseIpv4(ip) & hostBits;
    if (std::popcount(hostBits) >= 2 && (host == 0 || host == hostBits)) return false;
    if (*ParseIpv4(gateway) != 0 && !IsUnicastText(gateway)) return false;
    if (NamesNoServer(dns)) return true;
    std::size_t start = 0;
    while (start <= dns.size()) {
        const std::size_t end = std::min(dns.find_first_of(";,", start), dns.size());
        const std::string entry = dns.substr(start, end - start);
        if (!entry.empty() && !IsUnicastText(entry)) return false;
        start = end + 1;
    }
    return true;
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
