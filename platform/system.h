// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "platform/adapter_table.h"
#include "platform/datagram_socket.h"
#include "platform/event_sink.h"
#include "platform/network_shell.h"
#include "platform/profile_files.h"
#include "platform/rebooter.h"
#include "platform/registry.h"

namespace korvane::platform {

// The host's own implementations of the platform concepts, for the programs' entry points;
// everything below them receives these as parameters.
std::unique_ptr<ISocketFactory> CreateSystemSockets();
std::unique_ptr<IEventSink> CreateSystemEventLog();
std::unique_ptr<IProfileFiles> CreateSystemProfileFiles();
// Reads its file through `profiles`, which must outlive the registry and its keys.
std::unique_ptr<IRegistry> CreateSystemRegistry(IProfileFiles& profiles);
std::unique_ptr<IAdapterTable> CreateSystemAdapterTable();
std::unique_ptr<INetworkShell> CreateSystemNetworkShell();
std::unique_ptr<IRebooter> CreateSystemRebooter();

}  // namespace korvane::platform
