// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>

namespace korvane::platform {

// What one change did: done, or why not, in words for the event log.
struct ShellOutcome {
    bool done = false;
    std::string reason;  // empty when done

    static ShellOutcome Done() { return {true, {}}; }
    static ShellOutcome Failed(std::string why) { return {false, std::move(why)}; }
};

// The host's way of changing a network connection's static IPv4 settings. Arguments are
// dotted-decimal texts and a connection name as the registry gives it. A backend that cannot
// confirm a change reports it done once it was started; the caller pauses after each.
class INetworkShell {
public:
    virtual ~INetworkShell() = default;
    // Whether this host has what the changes need (its network tool); checked once at start.
    virtual ShellOutcome CheckReady() = 0;
    // Address, mask and default gateway (metric 1); gateway "0.0.0.0" means no default route.
    // A change that cannot be made leaves the connection's address and default route as they
    // were, so the host stays reachable where it was.
    virtual ShellOutcome SetStaticAddress(const std::string& connectionName, const std::string& ip,
                                          const std::string& mask, const std::string& gateway) = 0;
    // Replaces the connection's DNS servers with `server`.
    virtual ShellOutcome SetPrimaryDns(const std::string& connectionName,
                                       const std::string& server) = 0;
    // Adds `server` at position `index` (1-based) of the connection's DNS servers.
    virtual ShellOutcome AddDns(const std::string& connectionName, const std::string& server,
                                int index) = 0;
};

}  // namespace korvane::platform
