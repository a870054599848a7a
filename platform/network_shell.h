// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "base/ipv4_settings.h"
#include "base/outcome.h"

namespace korvane::platform {

// The host's way of changing a network connection's static IPv4 settings. Arguments are
// dotted-decimal texts and a connection name as ConnectionName gives it. A backend that cannot
// confirm a change reports it done once it was started; the caller pauses after each. A failure
// says why in words for the event log.
class INetworkShell {
public:
    virtual ~INetworkShell() = default;
    // Whether this host has what the changes need (its network tool); checked once at start.
    virtual Outcome CheckReady() = 0;
    // The name of the connection of adapter `adapterId` (the adapter table's name, UTF-8), in
    // the form the changes take it; a failure names the adapter.
    virtual Result<std::string> ConnectionName(const std::string& adapterId) = 0;
    // Address, mask and default gateway (metric 1) of `settings`, not its DNS servers (those are
    // the calls below); gateway "0.0.0.0" means no default route. A change that cannot be made
    // leaves the connection's address and default route as they were, so the host stays
    // reachable where it was.
    virtual Outcome SetStaticAddress(const std::string& connectionName,
                                     const Ipv4Settings& settings) = 0;
    // Replaces the connection's DNS servers with `server`.
    virtual Outcome SetPrimaryDns(const std::string& connectionName, const std::string& server) = 0;
    // Adds `server` at position `index` (1-based) of the connection's DNS servers.
    virtual Outcome AddDns(const std::string& connectionName, const std::string& server,
                           int index) = 0;
};

}  // namespace korvane::platform
