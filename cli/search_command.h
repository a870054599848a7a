// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/endpoint.h"
#include "cli/output.h"

namespace korvane::cli {

struct SearchOptions {
    std::chrono::milliseconds wait{3000};
    OutputFormat format = OutputFormat::Table;
    bool pretty = false;    // indented JSON
    bool stream = false;    // one JSON object per line as each device answers
    std::size_t count = 0;  // end once this many are listed; 0: collect for the whole wait
    RelayRoute route{};     // --via, --no-local
    // Ctrl+C: the wait ends, what answered is listed.
    std::function<bool()> stopRequested{};
};
int RunSearch(CommandContext& context, const SearchOptions& options);

// `search` with its options; the options are bound into the run.
AddedCommand AddSearchCommand(CLI::App& program, ContextOptions& shared);

}  // namespace korvane::cli
