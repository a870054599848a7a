// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/endpoint.h"

namespace korvane::cli {

// The option texts as typed: each is read, and the request checked, before anything is sent.
struct PlanOptions {
    std::chrono::milliseconds wait{3000};  // the search
    RelayRoute route{};                    // --via, --no-local
    std::string range;                     // FIRST-LAST[/LEN]
    std::string mask, gateway, dns, only;  // empty: not given
    bool sortByIp = false;                 // --sort ip; otherwise by MAC
    bool json = false;
    std::string fromName;  // --from, for the messages; empty: not given
};

// `fromText`: the list --from names, as read.
int RunPlan(CommandContext& context, const PlanOptions& options,
            std::optional<std::string_view> fromText = std::nullopt);

// `plan` with its options.
AddedCommand AddPlanCommand(CLI::App& program, ContextOptions& shared);

}  // namespace korvane::cli
