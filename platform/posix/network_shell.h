// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "platform/network_shell.h"

namespace korvane::platform {

// iproute2's `ip` for the address and the default route, run without a shell, one argument
// per text; the resolver file (ResolverFilePath) for the DNS servers, which are the host's and
// not one connection's. The connection name is the interface name. Each call finishes its
// change before it returns: the `ip` commands take milliseconds, and one that hangs is killed
// after a few seconds, so the caller's pause is what stays long.
class CIpNetworkShell final : public INetworkShell {
public:
    CIpNetworkShell();  // looks for `ip` in /usr/sbin, /sbin and /bin

    // False without running anything for an interface this host does not have, a text that is
    // not dotted decimal or a mask whose ones are not contiguous. Otherwise the interface keeps
    // only the new IPv4 address, and its default route goes through the gateway with metric 1.
    bool SetStaticAddress(const std::string& connectionName, const std::string& ip,
                          const std::string& mask, const std::string& gateway) override;
    // The resolver file keeps every other line and its inode (it may be a bind mount).
    void SetPrimaryDns(const std::string& connectionName, const std::string& server) override;
    void AddDns(const std::string& connectionName, const std::string& server, int index) override;

private:
    std::string ipProgram;
};

}  // namespace korvane::platform
