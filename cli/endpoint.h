// SPDX-License-Identifier: MIT
#pragma once
// The manager's session as search, set-address, apply and watch choose, open and use it, each
// failure told on stderr the same way.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "cli/command_context.h"
#include "manager/manager_session.h"

namespace korvane::cli {

// Where a manager's request goes besides (or instead of) the local broadcast.
struct RelayRoute {
    std::vector<std::string> via;  // --via HOST[:PORT], as typed
    bool noLocal = false;          // --no-local: through the relays only
};

// The indexes of the interfaces named with --interface, each once (none named: none, which
// means every one); fails (a usage error) when a name is not an interface that can broadcast.
Result<std::vector<std::uint32_t>> ChosenInterfaces(CommandContext& context);

// The session the context and `route` ask for: the interfaces named with --interface, each
// once (none named: none, which means every one), and the relays named with --via, each once.
// Fails (a usage error) for a name that is not an interface that can broadcast, a text that is
// not A.B.C.D[:PORT], or --no-local without any relay.
Result<SessionOptions> ChosenSession(CommandContext& context, const RelayRoute& route);

// Opens `session`; with -v tells the port it bound.
Outcome OpenSession(CommandContext& context, CManagerSession& session);

// Tells on stderr each way `sent` failed (`what`: "search request", "SetAddress") and, with -v,
// the interfaces it left through; done when it left by at least one way.
Outcome TellSent(CommandContext& context, const SessionSend& sent, const char* what);

// The relays a command tells of: with -v every one, otherwise those that refused, did not answer
// or stopped answering.
CManagerSession::RelaysTold RelaysToldBy(const CommandContext& context);
// Tells them on stderr, one line a relay.
void ReportRelays(CommandContext& context, CManagerSession& session);

// "korvanectl: <reason>" on stderr; `exitCode`.
// Waits `wait` as the session does, until `done` says so; `stopped` (Ctrl+C) ends it too, and
// `onWake` runs at each wake (a progress line): both are looked at within kStopCheck, or at
// each of the session's wakes for its relays' keep-alives (at most a second apart).
void WaitUntil(CommandContext& context, CManagerSession& session, std::chrono::milliseconds wait,
               const std::function<bool()>& done, const std::function<bool()>& stopped,
               const std::function<void()>& onWake = {});

int Failed(CommandContext& context, const Outcome& failure, int exitCode);

}  // namespace korvane::cli
