// SPDX-License-Identifier: MIT
#include "cli/relay_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <bit>
#include <memory>
#include <optional>

#include "base/text_join.h"
#include "cli/endpoint.h"
#include "cli/output.h"
#include "manager/manager_endpoint.h"
#include "responder/relay.h"

namespace korvane::cli {
namespace {

Result<std::vector<Ipv4Block>> ParseBlocks(const char* option,
                                           const std::vector<std::string>& texts) {
    std::vector<Ipv4Block> blocks;
    for (const std::string& text : texts) {
        const auto block = ParseIpv4Block(text);
        if (!block) {
            return Outcome::Failed(std::string(option) + ": '" + Printable(text) +
                                   "' is not an IPv4 address or block (A.B.C.D or A.B.C.D/LEN)");
        }
        blocks.push_back(*block);
    }
    return blocks;
}

// Blocks wider than this are taken with a warning: most of them is nobody's manager.
constexpr int kWidestQuietPrefix = 8;

void WarnIfWide(CommandContext& context, const char* option, const std::vector<std::string>& texts,
                const std::vector<Ipv4Block>& blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const int prefix = std::popcount(blocks[i].mask);
        if (prefix >= kWidestQuietPrefix) continue;
        std::fprintf(context.err,
                     "korvanectl: relay: warning: %s %s is wider than /%d: any host in it may "
                     "use the relay\n",
                     option, Printable(texts[i]).c_str(), kWidestQuietPrefix);
    }
}

// The devices' port, or one a manager may bind: the relay would take their datagrams.
Outcome PortFree(std::uint16_t port) {
    if (port == kDevicePort) return Outcome::Failed("the devices' port");
    const auto managers = ManagerPortSequence();
    if (std::find(managers.begin(), managers.end(), port) != managers.end()) {
        return Outcome::Failed("a port of the manager's sequence (5000, 5100, ... 7730)");
    }
    return Outcome::Done();
}

std::string Joined(const std::vector<std::string>& texts) {
    return texts.empty() ? "none" : Join(texts, ", ");
}

}  // namespace

int RunRelay(CommandContext& context, const RelayCommandOptions& options,
             const std::function<bool()>& stopRequested, std::chrono::milliseconds poll) {
    RelayOptions relayOptions;
    relayOptions.port = options.port;
    const auto allow = ParseBlocks("--allow", options.allow);
    const auto allowChanges = ParseBlocks("--allow-changes", options.allowChanges);
    for (const Outcome& parsed : {allow.outcome(), allowChanges.outcome()}) {
        if (!parsed) std::fprintf(context.err, "korvanectl: %s\n", parsed.reason().c_str());
    }
    if (!allow || !allowChanges) return kExitUsage;
    if (allow->empty() && allowChanges->empty()) {
        std::fprintf(context.err, "korvanectl: relay: --allow CIDR is required\n");
        return kExitUsage;
    }
    if (const Outcome free = PortFree(options.port); !free) {
        std::fprintf(context.err, "korvanectl: relay: --port %u is %s; choose another\n",
                     static_cast<unsigned>(options.port), free.reason().c_str());
        return kExitUsage;
    }
    WarnIfWide(context, "--allow", options.allow, *allow);
    WarnIfWide(context, "--allow-changes", options.allowChanges, *allowChanges);
    relayOptions.allow = *allow;
    relayOptions.allowChanges = *allowChanges;
    const auto interfaces = ChosenInterfaces(context);
    if (!interfaces) return Failed(context, interfaces.outcome(), kExitUsage);
    relayOptions.interfaces = *interfaces;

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
    std::fputs(Wrapped("korvanectl: ",
                       {"relay on UDP port " + std::to_string(options.port),
                        "searches from " + Joined(options.allow),
                        "changes from " + Joined(options.allowChanges)},
                       4, "; ")
                   .c_str(),
               context.err);
    std::fflush(context.err);
    while (!stopRequested()) relay.RunOnce(poll);
    if (context.verbose) {
        const RelayCounters& c = relay.Counters();
        std::fprintf(context.err,
                     "korvanectl: relay: %zu requests relayed, %zu searches joined, %zu answers "
                     "forwarded, %zu cookies sent, %zu ignored, %zu without a cookie unanswered, "
                     "%zu over the rate, %zu changes refused, %zu managers refused, %zu sessions "
                     "replaced, %zu refusals sent, %zu answers dropped\n",
                     c.relayed, c.joined, c.forwarded, c.cookiesSent, c.ignored, c.unproven,
                     c.rateLimited, c.changesRefused, c.managersRefused, c.replaced, c.refusalsSent,
                     c.forwardDropped);
    }
    return kExitOk;
}

AddedCommand AddRelayCommand(CLI::App& program, ContextOptions& shared) {
    const auto options = std::make_shared<RelayCommandOptions>();
    auto* relay = program.add_subcommand(
        "relay",
        "Run a relay for managers on other segments in the foreground until SIGINT or SIGTERM: "
        "it broadcasts their requests here and sends the devices' answers back");
    relay->footer(
        "A manager reaches it with search --via HOST[:PORT]. A new manager first gets a cookie\n"
        "that it must send back (proof that it hears its own address); other sources get\n"
        "nothing. SetAddress is relayed only from --allow-changes. The service\n"
        "korvane-relay.service runs it (disabled until enabled).\n\n"
        "Examples:\n"
        "  korvanectl relay --allow 10.20.0.0/16\n"
        "  korvanectl relay --allow 10.20.0.0/16 --allow-changes 10.20.0.5 --interface eth1");
    relay
        ->add_option("--allow", options->allow,
                     "Managers that may search through the relay: A.B.C.D/LEN or A.B.C.D "
                     "(repeatable; required; wider than /8 warns)")
        ->type_name("CIDR")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->required();
    relay
        ->add_option("--allow-changes", options->allowChanges,
                     "Managers whose SetAddress is relayed too (repeatable; default: none)")
        ->type_name("CIDR")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    AddCountOption(*relay, "--port", options->port, {1, 65535, "a UDP port"},
                   "UDP port the relay listens on (default {default}); neither 5001 nor a port "
                   "of the manager's sequence 5000 to 7730")
        ->type_name("PORT");
    AddInterfacesOption(*relay, shared, "Broadcast");
    relay->add_flag("-v,--verbose", shared.verbose,
                    "Also say on stderr what was not relayed and why");
    return {relay, [options](const CommandNeeds& needs, CommandContext& context) {
                const auto stopCaught = needs.catchStop();
                return RunRelay(context, *options, needs.stopRequested);
            }};
}

}  // namespace korvane::cli
