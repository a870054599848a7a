// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "protocol/relay_envelope.h"

namespace korvane::cli {

struct RelayCommandOptions {
    std::vector<std::string> allow;         // CIDR blocks or single addresses
    std::vector<std::string> allowChanges;  // the same; none: no SetAddress is relayed
    std::uint16_t port = kRelayPort;
};

// Runs the relay on this host's segment (the context's interfaces, none: every one that can
// broadcast) until `stopRequested` returns true, polled every `poll`.
int RunRelay(CommandContext& context, const RelayCommandOptions& options,
             const std::function<bool()>& stopRequested,
             std::chrono::milliseconds poll = std::chrono::milliseconds(200));

// `relay` with its options; the run catches Ctrl+C and SIGTERM to stop.
AddedCommand AddRelayCommand(CLI::App& program, ContextOptions& shared);

}  // namespace korvane::cli
