// SPDX-License-Identifier: MIT
#include "platform/win32/netsh_commands.h"

namespace korvane::platform {

// Joins checked values and fixed words into netsh command lines. Nothing is escaped or validated
// here: CNetshNetworkShell checks the addresses before building and refuses a name with a quote or
// line break before running the result.
std::string BuildNetshAddressCommand(const std::string& connectionName, const std::string& ip,
                                     const std::string& mask, const std::string& gateway) {
    // "%s%s%s %s %s %s 1": the mask comes before the gateway; 1 is the gateway metric.
    return std::string("netsh -c interface ip set address \"") + connectionName + "\" static" +
           " " + ip + " " + mask + " " + gateway + " 1";
}

std::string BuildNetshPrimaryDnsCommand(const std::string& connectionName,
                                        const std::string& server) {
    return "netsh interface ip set dns name=\"" + connectionName +
           "\" source=static addr=" + server + " register=PRIMARY";
}

std::string BuildNetshAddDnsCommand(const std::string& connectionName, const std::string& server,
                                    int index) {
    // netsh counts the server list from 1, so index 2 puts this server right behind the primary
    // one.
    return "netsh interface ip add dns name=\"" + connectionName + "\" addr=" + server +
           " index=" + std::to_string(index);
}

}  // namespace korvane::platform
