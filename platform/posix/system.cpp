// SPDX-License-Identifier: MIT
#include "platform/system.h"

#include "platform/posix/adapter_table.h"
#include "platform/posix/network_shell.h"
#include "platform/posix/profile_files.h"
#include "platform/posix/rebooter.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/syslog_sink.h"
#include "platform/posix/udp_socket.h"

namespace korvane::platform {

// Ties a set of platform interfaces to their POSIX classes, so callers see only the interfaces;
// each call builds a new object that the caller owns, and nothing is cached or shared between
// calls.
std::unique_ptr<ISocketFactory> CreateSystemSockets() {
    return std::make_unique<CPosixSocketFactory>();
}

std::unique_ptr<IEventSink> CreateSystemEventLog() { return std::make_unique<CSyslogEventSink>(); }

std::unique_ptr<IProfileFiles> CreateSystemProfileFiles() {
    return std::make_unique<CPosixProfileFiles>();
}

// The registry keeps `profiles` by reference, so the caller must destroy the profile object last,
// after the registry and every key opened from it.
std::unique_ptr<IRegistry> CreateSystemRegistry(IProfileFiles& profiles) {
    return std::make_unique<CRegistryFile>(profiles);
}

std::unique_ptr<IAdapterTable> CreateSystemAdapterTable() {
    return std::make_unique<CNetlinkAdapterTable>();
}

std::unique_ptr<INetworkShell> CreateSystemNetworkShell() {
    return std::make_unique<CIpNetworkShell>();
}

std::unique_ptr<IRebooter> CreateSystemRebooter() { return std::make_unique<CSystemRebooter>(); }

}  // namespace korvane::platform
