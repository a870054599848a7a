// SPDX-License-Identifier: MIT
#include "platform/host_services.h"

#include "platform/win32/adapter_table.h"
#include "platform/win32/append_file.h"
#include "platform/win32/event_log_sink.h"
#include "platform/win32/file_store.h"
#include "platform/win32/network_shell.h"
#include "platform/win32/profile_files.h"
#include "platform/win32/rebooter.h"
#include "platform/win32/registry.h"
#include "platform/win32/winsock_socket.h"

namespace korvane::platform {

std::unique_ptr<HostServices> CreateHostServices(const HostConfig& config) {
    auto host = std::make_unique<HostServices>();
    host->config = config;
    host->eventLog = std::make_unique<CEventLogSink>();
    host->sockets = std::make_unique<CWinsockSocketFactory>();
    host->profiles = std::make_unique<CWin32ProfileFiles>();
    host->registry = std::make_unique<CWin32Registry>();
    host->adapters = std::make_unique<CIpHelperAdapterTable>();
    host->shell = std::make_unique<CNetshNetworkShell>(*host->registry);
    host->rebooter = std::make_unique<CWin32Rebooter>();
    host->files = std::make_unique<CWin32FileStore>();
    host->appendFiles = std::make_unique<CWin32AppendFiles>();
    return host;
}

}  // namespace korvane::platform
