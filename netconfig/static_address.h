// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/ipv4_settings.h"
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

// Gives the adapter's connection a static address, mask and gateway and up to two DNS servers
// (DnsEntries). Each change started is followed by its pause: 8, 12 or 16 seconds in all.
// Gateway "0.0.0.0" leaves the connection without a default route. Returns early at the first
// text, lookup or change that fails, tracing "address step failed: <reason>", and returns that
// reason. DNS entries that are not dotted decimal are left out, which is no failure.
Outcome ApplyStaticAddress(const AddressApplicationServices& services, const std::string& adapterId,
                           const Ipv4Settings& settings);

}  // namespace korvane
