// SPDX-License-Identifier: MIT
#include "cli/relay_command.h"

#include <optional>

#include "cli/endpoint.h"
#include "cli/output.h"
#include "service/relay.h"

namespace korvane::cli {
namespace {

// Checks the relay's options, opens the relay and runs it until it is told to stop. ParseBlocks
// turns the texts of one option into blocks and gives nothing once it has reported the first bad
// one, while an empty list is a good result. RunRelay returns kExitUsage when the options or
// interfaces do not resolve, before a relay exists, and kExitFailure when Open fails; otherwise it
// alternates between stopRequested and RunOnce on the calling thread.
std::optional<std::vector<Ipv4Block>> ParseBlocks(CommandContext& context, const char* option,
                                                  const std::vector<std::string>& texts) {
    std::vector<Ipv4Block> blocks;
    for (const std::string& text : texts) {
        const auto block = ParseIpv4Block(text);
        if (!block) {
            std::fprintf(context.err,
                         "korvanectl: %s: '%s' is not an IPv4 address or block (A.B.C.D or "
                         "A.B.C.D/LEN)\n",
                         option, Printable(text).c_str());
            return std::nullopt;
        }
        blocks.push_back(*block);
    }
    return blocks;
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
    return joined.empty() ? "none" : joined;
}

}  // namespace

int RunRelay(CommandContext& context, const RelayCommandOptions& options,
             const std::function<bool()>& stopRequested, std::chrono::milliseconds poll) {
    RelayOptions relayOptions;
    relayOptions.port = options.port;
    const auto allow = ParseBlocks(context, "--allow", options.allow);
    const auto allowChanges = ParseBlocks(context, "--allow-changes", options.allowChanges);
    // Both lists are parsed before either is tested, so one run reports a bad block in each.
    if (!allow || !allowChanges) return kExitUsage;
    // Either list alone will do; only a relay with neither is refused.
    if (allow->empty() && allowChanges->empty()) {
        std::fprintf(context.err, "korvanectl: relay: --allow CIDR is required\n");
        return kExitUsage;
    }
    relayOptions.allow = *allow;
    relayOptions.allowChanges = *allowChanges;
    const auto interfaces = ResolveInterfaces(context);
    if (!interfaces) return kExitUsage;
    relayOptions.interfaces = *interfaces;

    // Stays empty unless verbose is set. The lambda holds `context` by reference, which outlives
    // the relay made below.
    CRelay::Trace trace;
    if (context.verbose) {
        trace = [&context](const std::string& line) {
            std::fprintf(context.err, "korvanectl: relay: %s\n", Printable(line).c_str());
            std::fflush(context.err);
        };
    }
    CRelay relay(context.sockets, context.sleeper, relayOptions, trace);
    if (const Outcome opened = relay.Open(); !opened) {
        std::fprintf(context.err, "korvanectl: relay not started: %s\n", opened.reason().c_str());
        return kExitFailure;
    }
    // Printed only after Open has succeeded, so the line means that the relay has started.
    std::fprintf(context.err,
                 "korvanectl: relay on UDP port %u; searches from %s; changes from %s\n",
                 static_cast<unsigned>(options.port), Joined(options.allow).c_str(),
                 Joined(options.allowChanges).c_str());
    std::fflush(context.err);
    while (!stopRequested()) relay.RunOnce(poll);
    if (context.verbose) {
        const RelayCounters& c = relay.Counters();
        std::fprintf(context.err,
                     "korvanectl: relay: %zu requests relayed, %zu answers forwarded, %zu cookies "
                     "sent, %zu ignored, %zu over the rate, %zu changes refused, %zu managers "
                     "refused, %zu answers dropped\n",
                     c.relayed, c.forwarded, c.cookiesSent, c.ignored, c.rateLimited,
                     c.changesRefused, c.managersRefused, c.forwardDropped);
    }
    return kExitOk;
}

}  // namespace korvane::cli
