// SPDX-License-Identifier: MIT
#include "platform/host_services.h"

#include "platform/posix/adapter_table.h"
#include "platform/posix/append_file.h"
#include "platform/posix/file_store.h"
#include "platform/posix/network_shell.h"
#include "platform/posix/profile_files.h"
#include "platform/posix/rebooter.h"
#include "platform/posix/registry_file.h"
#include "platform/posix/syslog_sink.h"
#include "platform/posix/udp_socket.h"

namespace korvane::platform {

std::unique_ptr<HostServices> CreateHostServices(const HostConfig& config) {
    auto host = std::make_unique<HostServices>();
    host->config = config;
    host->eventLog = std::make_unique<CSyslogEventSink>();
    host->sockets = std::make_unique<CPosixSocketFactory>();
    host->profiles = std::make_unique<CPosixProfileFiles>(config);
    host->registry = std::make_unique<CRegistryFile>(*host->profiles, config);
    host->adapters = std::make_unique<CNetlinkAdapterTable>(config);
    host->shell = std::make_unique<CIpNetworkShell>(config);
    host->rebooter = std::make_unique<CSystemRebooter>();
    host->files = std::make_unique<CPosixFileStore>();
    host->appendFiles = std::make_unique<CPosixAppendFiles>();
    return host;
}

}  // namespace korvane::platform
