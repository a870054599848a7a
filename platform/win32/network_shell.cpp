// SPDX-License-Identifier: MIT
#include "platform/win32/network_shell.h"

#include <windows.h>

#include "base/address_text.h"
#include "platform/win32/connection_name.h"
#include "platform/win32/netsh_commands.h"

namespace korvane::platform {
namespace {

unsigned RunHidden(const std::string& commandLine) {
    return ::WinExec(commandLine.c_str(), SW_HIDE);
}

// Anything else would let the text end the quoted name and add arguments of its own.
bool Quotable(const std::string& connectionName) {
    return !connectionName.empty() && connectionName.find('"') == std::string::npos &&
           connectionName.find('\r') == std::string::npos &&
           connectionName.find('\n') == std::string::npos;
}

bool Dotted(const std::string& text) { return ParseIpv4(text).has_value(); }

}  // namespace

CNetshNetworkShell::CNetshNetworkShell(IRegistry& registry) : registry(registry), run(RunHidden) {}
CNetshNetworkShell::CNetshNetworkShell(IRegistry& registry, Runner run)
    : registry(registry), run(std::move(run)) {}

Outcome CNetshNetworkShell::CheckReady() {
    wchar_t found[MAX_PATH];
    if (::SearchPathW(nullptr, L"netsh.exe", nullptr, MAX_PATH, found, nullptr) == 0) {
        return Outcome::Failed("netsh.exe not found");
    }
    return Outcome::Done();
}

Result<std::string> CNetshNetworkShell::ConnectionName(const std::string& adapterId) {
    return ReadConnectionName(registry, adapterId);
}

Outcome CNetshNetworkShell::SetStaticAddress(const std::string& connectionName,
                                             const std::string& ip, const std::string& mask,
                                             const std::string& gateway) {
    if (!Dotted(ip) || !Dotted(mask) || !Dotted(gateway)) {
        return Outcome::Failed("not a dotted-decimal address");
    }
    return Start(connectionName, BuildNetshAddressCommand(connectionName, ip, mask, gateway));
}

Outcome CNetshNetworkShell::SetPrimaryDns(const std::string& connectionName,
                                          const std::string& server) {
    if (!Dotted(server)) return Outcome::Failed("not a dotted-decimal address");
    return Start(connectionName, BuildNetshPrimaryDnsCommand(connectionName, server));
}

Outcome CNetshNetworkShell::AddDns(const std::string& connectionName, const std::string& server,
                                   int index) {
    if (!Dotted(server)) return Outcome::Failed("not a dotted-decimal address");
    return Start(connectionName, BuildNetshAddDnsCommand(connectionName, server, index));
}

Outcome CNetshNetworkShell::Start(const std::string& connectionName,
                                  const std::string& commandLine) {
    if (!Quotable(connectionName)) {
        return Outcome::Failed("connection name \"" + connectionName +
                               "\" cannot be quoted on a command line");
    }
    // WinExec's results up to 31 are errors; anything above means netsh started.
    const unsigned result = run(commandLine);
    if (result <= 31) {
        return Outcome::Failed("netsh did not start (" + std::to_string(result) + ")");
    }
    return Outcome::Done();
}

}  // namespace korvane::platform
