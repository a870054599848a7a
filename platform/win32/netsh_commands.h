// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace korvane::platform {

// The network shell command lines of a Windows host, character for character. The connection
// name goes between double quotes in the thread's ANSI code page; the addresses are checked
// dotted-decimal texts.
std::string BuildNetshAddressCommand(const std::string& connectionName, const std::string& ip,
                                     const std::string& mask, const std::string& gateway);
std::string BuildNetshPrimaryDnsCommand(const std::string& connectionName,
                                        const std::string& server);
std::string BuildNetshAddDnsCommand(const std::string& connectionName, const std::string& server,
                                    int index);

}  // namespace korvane::platform
