// SPDX-License-Identifier: MIT
#pragma once
// The manager's endpoint as search and set-address open and use it, each failure told on
// stderr the same way.

#include <cstdint>
#include <optional>
#include <vector>

#include "cli/command_context.h"
#include "manager/manager_endpoint.h"
#include "protocol/discovery_packet.h"

namespace korvane::cli {

// The indexes of the interfaces named with --interface, each once (none named: none, which
// means every one); nullopt (after a usage message) when a name is not an interface that can
// broadcast.
std::optional<std::vector<std::uint32_t>> ResolveInterfaces(CommandContext& context);

// Binds `endpoint`, its handlers set already, to send out of `interfaces` and starts its receive
// thread as the context says; false (after the reason on stderr) when it could not.
bool OpenEndpoint(CommandContext& context, CManagerEndpoint& endpoint,
                  const std::vector<std::uint32_t>& interfaces);

// True when the request left through at least one interface; otherwise the reason is on stderr.
bool SendRequest(CommandContext& context, CManagerEndpoint& endpoint, const DiscoveryPacket& packet,
                 const char* what);

}  // namespace korvane::cli
