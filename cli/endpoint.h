// SPDX-License-Identifier: MIT
#pragma once
// The manager's endpoint as search and set-address open and use it, each failure told on
// stderr the same way.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_context.h"
#include "manager/manager_endpoint.h"
#include "manager/relay_client.h"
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

// Where a manager's request goes besides (or instead of) the local broadcast.
struct RelayRoute {
    std::vector<std::string> via;  // --via HOST[:PORT], as typed
    bool noLocal = false;          // --no-local: through the relays only
};

// The relays named with --via, each once; nullopt (after a usage message) for a text that is
// not A.B.C.D[:PORT], or for --no-local without any.
std::optional<std::vector<RelayTarget>> ResolveRelays(CommandContext& context,
                                                      const RelayRoute& route);

// Sends `packet` by broadcast unless `local` is false, and through `relays` when there is a
// client. True when it left at least one way; every way that failed is on stderr.
bool SendEverywhere(CommandContext& context, CManagerEndpoint& endpoint, CRelayClient* relays,
                    const DiscoveryPacket& packet, const char* what, bool local);

// Waits `wait` in passes of at most a second, keeping the relays' windows open, until `done`
// says so. Without relays: one sleep, which the receive thread may cut short.
void WaitKeepingRelays(CommandContext& context, CRelayClient* relays,
                       std::chrono::milliseconds wait, const std::function<bool()>& done);

// Tells on stderr what each relay did, one line a relay: with -v every one, otherwise those that
// refused, did not answer or stopped answering.
void ReportRelays(CommandContext& context, CRelayClient* relays);
// The same lines, for a caller that prints them itself.
std::vector<std::string> RelayLines(CommandContext& context, CRelayClient* relays);

}  // namespace korvane::cli
