// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

#include "platform/network_shell.h"
#include "platform/registry.h"

namespace korvane::platform {

// The system's netsh with the command lines of a Windows host, each started hidden as WinExec
// starts it and not waited for, but only as the netsh.exe of the system folder. The connection name (ANSI code page) goes between double quotes,
// so a name that holds one is refused without running anything. `run` starts one command line
// and returns WinExec's result; tests replace it. Connection names come from the adapters'
// connection keys in `registry`, which must outlive this.
class CNetshNetworkShell final : public INetworkShell {
public:
    using Runner = std::function<unsigned(const std::string& commandLine)>;
    explicit CNetshNetworkShell(IRegistry& registry);
    CNetshNetworkShell(IRegistry& registry, Runner run);

    Outcome CheckReady() override;
    Result<std::string> ConnectionName(const std::string& adapterId) override;
    Outcome SetStaticAddress(const std::string& connectionName,
                             const Ipv4Settings& settings) override;
    Outcome SetPrimaryDns(const std::string& connectionName, const std::string& server) override;
    Outcome AddDns(const std::string& connectionName, const std::string& server,
                   int index) override;

private:
    Outcome Start(const std::string& connectionName, const std::string& commandLine);

    IRegistry& registry;
    Runner run;
};

}  // namespace korvane::platform
