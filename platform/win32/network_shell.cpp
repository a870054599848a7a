// SPDX-License-Identifier: MIT
#include "platform/win32/network_shell.h"

#include <windows.h>

#include "base/address_text.h"
#include "platform/win32/connection_name.h"
#include "platform/win32/netsh_commands.h"
#include "platform/win32/wide_text.h"

namespace korvane::platform {
namespace {

// The netsh.exe of the system folder. A bare name would be looked for beside the program and
// in the current folder first, where anyone who can write there could plant one to run with
// the service's rights.
std::u16string SystemNetsh() {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(folder), length) + u"\\netsh.exe";
}

// The command line as WinExec took it (ANSI code page, first word "netsh"), started hidden and
// not waited for, as the system folder's netsh.exe only. Gives what WinExec gives: above 31
// once started, else the reason's code.
unsigned RunHidden(const std::string& commandLine) {
    const std::u16string program = SystemNetsh();
    if (program.empty()) return ERROR_PATH_NOT_FOUND;
    std::u16string line = ToWide(commandLine, CP_ACP);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(AsWide(program.c_str()), AsWide(line.data()), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &process)) {
        const DWORD code = ::GetLastError();
        return code <= 31 ? static_cast<unsigned>(code) : 0U;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return 33;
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
    const std::u16string program = SystemNetsh();
    if (program.empty() ||
        ::GetFileAttributesW(AsWide(program.c_str())) == INVALID_FILE_ATTRIBUTES) {
        return Outcome::Failed("netsh.exe not found in the system folder");
    }
    return Outcome::Done();
}

Result<std::string> CNetshNetworkShell::ConnectionName(const std::string& adapterId) {
    return ReadConnectionName(registry, adapterId);
}

Outcome CNetshNetworkShell::SetStaticAddress(const std::string& connectionName,
                                             const Ipv4Settings& settings) {
    if (!Dotted(settings.ip) || !Dotted(settings.mask) || !Dotted(settings.gateway)) {
        return Outcome::Failed("not a dotted-decimal address");
    }
    return Start(connectionName, BuildNetshAddressCommand(connectionName, settings.ip,
                                                          settings.mask, settings.gateway));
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
