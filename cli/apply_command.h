// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "cli/change_log.h"
#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/endpoint.h"

namespace korvane::cli {

struct ApplyOptions {
    std::string planName = "-";                  // as typed, for the messages
    std::chrono::milliseconds searchWait{3000};  // the first search
    // For each device from its request: twice the five minutes the window tells its user a
    // device may take to restart.
    std::chrono::milliseconds wait{600000};
    std::size_t parallel = 0;  // changes in flight at most; 0: every one at once
    int retries = 0;           // further requests to a device whose notice did not come
    bool dryRun = false;       // stop after the plan's table
    bool json = false;         // the report as a JSON array
    // --via, --no-local: each device found behind a relay is changed through it.
    RelayRoute route{};
    ChangeLogOptions log{};  // --log, --no-log; a dry run keeps none
    // A line on this stream that tells how far the changes are; null: none.
    std::FILE* progress = nullptr;
    // Ctrl+C: no further request leaves, what is known is told, the rest "interrupted".
    std::function<bool()> stopRequested;
};

// `planText`: the plan as read (a file or standard input).
int RunApply(CommandContext& context, const ApplyOptions& options, std::string_view planText);

// `apply PLAN` with its options. The run reads the plan before it catches Ctrl+C and SIGTERM,
// which end the program while a plan is still being typed in.
AddedCommand AddApplyCommand(CLI::App& program, ContextOptions& shared);

}  // namespace korvane::cli
