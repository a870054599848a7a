// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

#include "platform/event_sink.h"
#include "service/responder.h"

namespace korvane::cli {

// Starts the responder and keeps it running until `stopRequested` returns true (polled every
// `poll`), then stops it. Events go to `eventLog` and, with `verbose`, also to `err`. Returns
// kExitFailure with a message on `err` when the responder did not start.
int RunResponder(const ResponderServices& services, platform::IEventSink& eventLog, bool verbose,
                 std::FILE* err, const std::function<bool()>& stopRequested,
                 std::chrono::milliseconds poll = std::chrono::milliseconds(200));

}  // namespace korvane::cli
