// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "platform/network_shell.h"
#include "platform/sleeper.h"

namespace korvane {

// The pause that follows the address itself: a device's AddressApplied notice of a change
// never comes sooner after its request.
inline constexpr std::chrono::milliseconds kAddressPause{8000};

struct AddressApplicationServices {
    platform::INetworkShell& shell;
    platform::ISleeper& sleeper;
};

// The DNS servers that a text names, at most two, unchecked. With ";" each entry counts only when
// a ";" follows it ("a;" or "a;b;"; a text that begins with ";" names none). Without ";" the text
// is one address as a manager sends it, or a comma-joined list as devices report theirs, of
// which the first two count. "0.0.0.0" names none: the servers stay as they are.
std::vector<std::string> DnsEntries(const std::string& dns);

// Why settings could not work on any host, as "<field> <text> <why>" naming ip, mask, gateway or
// dns; done when they could: plain dotted texts (no group with a leading zero), a contiguous mask
// that is not 0.0.0.0, a unicast address that is neither the network's nor the broadcast address
// of its mask (a /31 or /32 has neither), a gateway that is 0.0.0.0 (none) or a unicast address
// that is not link-local nor the network's or broadcast address of the new subnet (one outside
// it is the manager's to warn about), and a DNS text that is 0.0.0.0 (none) or entries,
// separated by ";" or ",", that are each a server (CheckDnsServer).
Outcome CheckWorkableSetting(const std::string& ip, const std::string& gateway,
                             const std::string& mask, const std::string& dns);
bool IsWorkableSetting(const std::string& ip, const std::string& gateway, const std::string& mask,
                       const std::string& dns);

// Why one address cannot be a host's DNS server ("dns 127.0.0.53 is a loopback address"): not
// plain dotted decimal, not unicast, or link-local. A device may report such a server (a local
// resolver stub) but is never sent one.
Outcome CheckDnsServer(const std::string& server);

// Gives the adapter's connection a static address, mask and gateway and up to two DNS servers
// (DnsEntries). Each change started is followed by its pause: 8, 12 or 16 seconds in all.
// Gateway "0.0.0.0" leaves the connection without a default route. Returns early at the first
// text, lookup or change that fails, tracing "address step failed: <reason>", and returns that
// reason. DNS entries that are not dotted decimal are left out, which is no failure.
Outcome ApplyStaticAddress(const AddressApplicationServices& services, const std::string& adapterId,
                        const std::string& ip, const std::string& gateway, const std::string& mask,
                        const std::string& dns);

}  // namespace korvane
