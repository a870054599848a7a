// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/ipv4_settings.h"

#include "cli/change_log.h"
#include "cli/command_context.h"
#include "cli/command_line.h"
#include "cli/endpoint.h"

namespace korvane::cli {

// The settings as typed: --ip with an optional /len, --mask "" when the length gives it.
struct SetAddressRequest : Ipv4Settings {
    std::string mac;                    // as typed, in any usual spelling
    std::chrono::milliseconds wait{0};  // 0: do not wait for the notice
    bool verify = false;                // after the notice, search until the device answers
    bool force = false;                 // no plausibility warnings
    RelayRoute route{};                 // --via, --no-local
    ChangeLogOptions log{};             // --log, --no-log
    // Ctrl+C: the wait ends, what came is told.
    std::function<bool()> stopRequested{};
};
int RunSetAddress(CommandContext& context, const SetAddressRequest& request);

// `set-address` with its options; the options are bound into the run.
AddedCommand AddSetAddressCommand(CLI::App& program, ContextOptions& shared);

}  // namespace korvane::cli
