// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "platform/adapter_table.h"
#include "platform/append_file.h"
#include "platform/datagram_socket.h"
#include "platform/event_sink.h"
#include "platform/file_store.h"
#include "platform/host_config.h"
#include "platform/network_shell.h"
#include "platform/profile_files.h"
#include "platform/rebooter.h"
#include "platform/registry.h"

namespace korvane::platform {

// The host's own implementation of every platform concept, built once by a program's entry
// point, which owns it for the program's whole run and hands references down.
struct HostServices {
    HostConfig config;  // what it was built with
    std::unique_ptr<IEventSink> eventLog;
    std::unique_ptr<ISocketFactory> sockets;
    std::unique_ptr<IProfileFiles> profiles;
    std::unique_ptr<IRegistry> registry;  // reads through `profiles`
    std::unique_ptr<IAdapterTable> adapters;
    std::unique_ptr<INetworkShell> shell;
    std::unique_ptr<IRebooter> rebooter;
    std::unique_ptr<IFileStore> files;
    std::unique_ptr<IAppendFiles> appendFiles;
};

// The composition root: the one place that knows which backend this build has.
std::unique_ptr<HostServices> CreateHostServices(const HostConfig& config);

}  // namespace korvane::platform
