// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/command_line.h"
#include "platform/event_sink.h"
#include "responder/responder.h"

namespace korvane::cli {

// Starts the responder and keeps it running until `stopRequested` returns true (polled every
// `poll`, first once the responder runs), then stops it. Events go to `eventLog` and, with `verbose`, also to `err`. Returns
// kExitFailure with a message on `err` when the responder did not start. A null `err` (a
// service has no console) takes nothing, and `verbose` then has no effect; `startFailure`,
// when given, gets the reason of a failed start.
int RunResponder(const ResponderServices& services, platform::IEventSink& eventLog, bool verbose,
                 std::FILE* err, const std::function<bool()>& stopRequested,
                 std::chrono::milliseconds poll = std::chrono::milliseconds(200),
                 std::u16string* startFailure = nullptr);

// `responder`: runs with the host's services until Ctrl+C or SIGTERM.
AddedCommand AddResponderCommand(CLI::App& program, ContextOptions& shared);

}  // namespace korvane::cli
