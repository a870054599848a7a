// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace korvane::platform {

// The host's way of changing a network connection's static IPv4 settings. Each call returns
// promptly, without confirming that the change took effect; the caller pauses after each.
// Arguments are already checked dotted-decimal texts and a connection name as the registry
// gives it.
class INetworkShell {
public:
    virtual ~INetworkShell() = default;
    // Address, mask and default gateway (metric 1). False when nothing was started, for
    // example a mask that this host cannot express.
    virtual bool SetStaticAddress(const std::string& connectionName, const std::string& ip,
                                  const std::string& mask, const std::string& gateway) = 0;
    // Replaces the connection's DNS servers with `server`.
    virtual void SetPrimaryDns(const std::string& connectionName, const std::string& server) = 0;
    // Adds `server` at position `index` (1-based) of the connection's DNS servers.
    virtual void AddDns(const std::string& connectionName, const std::string& server,
                        int index) = 0;
};

}  // namespace korvane::platform
