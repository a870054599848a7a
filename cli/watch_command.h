// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/endpoint.h"

namespace korvane::cli {

struct WatchOptions {
    std::chrono::milliseconds interval{5000};  // from one search to the next
    // Silent this long, a device is gone: longer than the five minutes the window tells its
    // user a device may take to restart.
    std::chrono::milliseconds goneAfter{360000};
    bool json = false;                    // JSON Lines
    std::function<bool()> stopRequested;  // Ctrl+C; checked several times a second
    // The time an event is told at; empty: UTC now, as 2026-12-25T13:40:01Z.
    std::function<std::string()> now;
    RelayRoute route{};  // --via, --no-local
};

// Searches until a stop is requested and prints what appeared, changed or went since the
// search before. Exit code 0 once stopped.
int RunWatch(CommandContext& context, const WatchOptions& options);

// `watch` with its options; the run catches Ctrl+C and SIGTERM to stop.
AddedCommand AddWatchCommand(CLI::App& program, ContextOptions& shared);

}  // namespace korvane::cli
