// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "platform/host_config.h"
#include "platform/network_shell.h"

namespace korvane::platform {

// iproute2's `ip` for the address and the default route, run without a shell, one argument
// per text, each step's exit status checked; the configuration's resolver file for the DNS
// servers, which are the host's and not one connection's. The connection name is the interface
// name. Each call finishes its change before it returns: the `ip` commands take milliseconds,
// and one that hangs is killed after a few seconds, so the caller's pause is what stays long.
class CIpNetworkShell final : public INetworkShell {
public:
    // Looks for `ip` at the first of `candidates` that exists, at every call until found.
    explicit CIpNetworkShell(const HostConfig& config = {},
                             std::vector<std::string> candidates = {"/usr/sbin/ip", "/sbin/ip",
                                                                    "/bin/ip"});

    Outcome CheckReady() override;
    // The adapter's own name, when the host has an interface by that name.
    Result<std::string> ConnectionName(const std::string& adapterId) override;
    // Refused without running anything for an interface this host does not have, a text that
    // is not dotted decimal or a mask whose ones are not contiguous. Otherwise the new address
    // and default route (onlink when the gateway lies outside the new subnet) are added first;
    // only once the kernel has taken both do the interface's other IPv4 addresses and default
    // routes go. A route the kernel refuses takes the new address back out again. Where the
    // kernel does not promote secondaries (and /proc/sys does not let it be told to), a new
    // address in an old one's subnet is held as a /32 until the old ones are gone. The kernel's
    // addresses and routes are read back at the end: a new one missing is put back, and the
    // change reported failed.
    Outcome SetStaticAddress(const std::string& connectionName,
                             const Ipv4Settings& settings) override;
    // The resolver file keeps every other line and its inode (it may be a bind mount), and a
    // symbolic link stays one: the file it points to is edited.
    Outcome SetPrimaryDns(const std::string& connectionName, const std::string& server) override;
    Outcome AddDns(const std::string& connectionName, const std::string& server,
                   int index) override;

private:
    const std::string& Program();

    std::string resolverFile;
    std::vector<std::string> candidates;
    std::string ipProgram;
};

}  // namespace korvane::platform
