// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

#include "platform/network_shell.h"

namespace korvane::platform {

// The system's netsh with the command lines of a Windows host, each started hidden through
// WinExec and not waited for. The connection name (ANSI code page) goes between double quotes,
// so a name that holds one is refused without running anything. `run` starts one command line
// and returns WinExec's result; tests replace it.
class CNetshNetworkShell final : public INetworkShell {
public:
    using Runner = std::function<unsigned(const std::string& commandLine)>;
    CNetshNetworkShell();
    explicit CNetshNetworkShell(Runner run);

    ShellOutcome CheckReady() override;
    ShellOutcome SetStaticAddress(const std::string& connectionName, const std::string& ip,
                                  const std::string& mask, const std::string& gateway) override;
    ShellOutcome SetPrimaryDns(const std::string& connectionName,
                               const std::string& server) override;
    ShellOutcome AddDns(const std::string& connectionName, const std::string& server,
                        int index) override;

private:
    ShellOutcome Start(const std::string& connectionName, const std::string& commandLine);

    Runner run;
};

}  // namespace korvane::platform
