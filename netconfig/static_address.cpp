// SPDX-License-Identifier: MIT
#include "netconfig/static_address.h"

#include <chrono>

#include "base/address_text.h"
#include "base/utf.h"
#include "common/quenlow_global.h"

namespace korvane {
namespace {

// Follows each DNS change, the last one included.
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

}  // namespace

Outcome ApplyStaticAddress(const AddressApplicationServices& services,
                           const std::string& adapterId, const Ipv4Settings& settings) {
    const Result<std::string> connection = services.shell.ConnectionName(adapterId);
    if (!connection) return Traced(connection.outcome());
    const std::string& name = connection.value();

    const auto& [ip, mask, gateway, dns] = settings;
    if (!IsDottedDecimal(ip) || !IsDottedDecimal(mask) || !IsDottedDecimal(gateway)) {
        return Traced(
            Outcome::Failed("not dotted decimal: " + ip + " " + mask + " " + gateway));
    }
    if (Outcome set = services.shell.SetStaticAddress(name, settings); !set) {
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
