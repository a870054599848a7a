// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "platform/datagram_socket.h"
#include "platform/event_sink.h"
#include "platform/profile_files.h"

namespace korvane::platform {

// The host's own implementations of the platform concepts, for the programs' entry points;
// everything below them receives these as parameters.
std::unique_ptr<ISocketFactory> CreateSystemSockets();
std::unique_ptr<IEventSink> CreateSystemEventLog();
std::unique_ptr<IProfileFiles> CreateSystemProfileFiles();

}  // namespace korvane::platform
