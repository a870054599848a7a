// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "platform/adapter_table.h"
#include "platform/host_config.h"

namespace korvane::platform {

// The host's interfaces as rtnetlink dumps them (links, IPv4 addresses, main-table routes),
// read afresh at every call. Loopback interfaces are left out, as the system's own adapter
// table has none: a loopback name such as "lo" would otherwise match inside many identifier
// texts ("wlo1"). DNS servers are the resolver file's IPv4 nameservers, the same for every
// adapter.
class CNetlinkAdapterTable final : public IAdapterTable {
public:
    // The resolver file is the configuration's.
    explicit CNetlinkAdapterTable(const HostConfig& config = {});
    // Ordered by interface index. `gateway` is that of the interface's default route with the
    // lowest metric. `dhcpEnabled` is set when the first IPv4 address has a limited lifetime,
    // which is how DHCP clients install theirs; `ip addr add` without lifetimes gives false.
    Result<std::vector<AdapterRecord>> QueryAdapters() override;
    // A missing resolver file means no servers (an empty list); a file that exists but cannot
    // be read is a failure.
    Result<std::vector<std::string>> QueryDnsServers(std::uint32_t index) override;

private:
    std::string resolverFile;
};

}  // namespace korvane::platform
