// SPDX-License-Identifier: MIT
#include "cli/search_command.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cli/address_args.h"
#include "cli/endpoint.h"
#include "cli/reply_collector.h"
#include "manager/manager_session.h"

namespace korvane::cli {

int RunSearch(CommandContext& context, const SearchOptions& options) {
    const auto chosen = ChosenSession(context, options.route);
    if (!chosen) return Failed(context, chosen.outcome(), kExitUsage);
    const bool viaRelays = !chosen->relays.empty();
    // Declared before the session: the receive thread, stopped with it, reaches the collector.
    CReplyCollector collector(context.sleeper, options.count,
                              options.stream ? context.out : nullptr, viaRelays);
    std::vector<std::string> relayLines;
    bool interrupted = false;
    {
        CManagerSession session(context.sockets, context.sleeper, *chosen, collector);
        if (const Outcome opened = OpenSession(context, session); !opened) {
            return Failed(context, opened, kExitFailure);
        }
        collector.MarkRequest();
        if (!TellSent(context, session.Send(BuildSearchRequest()), "search request")) {
            return kExitFailure;
        }
        const auto stopped = [&] { return options.stopRequested && options.stopRequested(); };
        WaitUntil(
            context, session, options.wait, [&collector] { return collector.Complete(); },
            options.stopRequested ? std::function<bool()>(stopped) : nullptr);
        interrupted = stopped();
        relayLines = session.RelayLines(RelaysToldBy(context));
    }
    // The receive thread has ended: nothing is streamed after this.
    for (const std::string& line : relayLines) {
        std::fprintf(context.err, "korvanectl: %s\n", line.c_str());
    }
    const std::vector<FoundDevice> devices = collector.Devices();
    if (const std::size_t dropped = collector.Dropped(); dropped > 0) {
        std::fprintf(context.err,
                     "korvanectl: listed the first %zu devices; %zu further replies with new MAC "
                     "texts dropped\n",
                     kMostDevicesPerSearch, dropped);
    }
    if (!options.stream) {
        const std::string text =
            RenderDevices(devices, options.format, options.pretty, viaRelays);
        std::fwrite(text.data(), 1, text.size(), context.out);
    }
    // Each is listed all the same: a row per MAC text, whatever address it shares.
    for (const std::string& warning : SharedAddressWarnings(devices)) {
        std::fputs(MessageLines(warning).c_str(), context.err);
    }
    for (const std::string& warning : collector.SecondSourceWarnings()) {
        std::fputs(MessageLines(warning).c_str(), context.err);
    }
    if (interrupted) {
        std::fprintf(context.err, "korvanectl: interrupted; %zu %s answered before Ctrl+C\n",
                     devices.size(), devices.size() == 1 ? "device" : "devices");
        return kExitInterrupted;
    }
    const std::string seconds = SecondsText(options.wait);
    if (devices.empty()) {
        // An empty segment is an answer; only a count asked for and not reached is not.
        std::fprintf(context.err, "korvanectl: no device answered within %s s\n", seconds.c_str());
        return options.count == 0 ? kExitOk : kExitTimedOut;
    }
    if (devices.size() < options.count) {
        std::fprintf(context.err, "korvanectl: %zu of %zu devices answered within %s s\n",
                     devices.size(), options.count, seconds.c_str());
        return kExitTimedOut;
    }
    return kExitOk;
}

AddedCommand AddSearchCommand(CLI::App& program, ContextOptions& shared) {
    struct Values {
        SearchOptions options;
        bool json = false;
        bool csv = false;
    };
    const auto values = std::make_shared<Values>();
    SearchOptions& options = values->options;
    auto* search = program.add_subcommand("search",
                                          "Broadcast one search and list every device "
                                          "that answers");
    search->footer(
        "Prints a table (or --json, --csv, --stream) and exits 0 even when no device answers;\n"
        "then stderr says \"no device answered within N s\". Exit code 3: --count not reached.\n\n"
        "Examples:\n"
        "  korvanectl search\n"
        "  korvanectl search --json --pretty --wait 5\n"
        "  korvanectl search --count 1 --stream --interface eth1\n"
        "  korvanectl search --via 10.20.1.5 --via 10.20.2.5:5002 --no-local");
    AddSecondsOption(*search, "--wait", options.wait,
                     "Seconds to collect replies, {range} (default {default})");
    AddManagerRouteOptions(*search, shared, options.route);
    AddCountOption(*search, "--count", options.count,
                   {1, kMostDevicesPerSearch, "a number of devices"},
                   "End as soon as N devices are listed ({range}; default: wait it out)");
    auto* jsonFlag = search->add_flag(
        "--json", values->json, "Print a JSON array, keys mac, ip, mask, gateway, dns, elapsed_ms");
    auto* csvFlag = search
                        ->add_flag("--csv", values->csv,
                                   "Print CSV with the table's header words and elapsed_ms")
                        ->excludes(jsonFlag);
    auto* prettyFlag =
        search->add_flag("--pretty", options.pretty, "Indent the JSON")->needs(jsonFlag);
    search
        ->add_flag("--stream", options.stream,
                   "Print one JSON object per line as each device answers (JSON Lines)")
        ->excludes(jsonFlag)
        ->excludes(csvFlag)
        ->excludes(prettyFlag);
    return {search, [values](const CommandNeeds& needs, CommandContext& context) {
                SearchOptions chosen = values->options;
                const auto stopCaught = needs.catchStop();
                chosen.stopRequested = needs.stopRequested;
                chosen.format = values->json
                                    ? OutputFormat::Json
                                    : (values->csv ? OutputFormat::Csv : OutputFormat::Table);
                return RunSearch(context, chosen);
            }};
}

}  // namespace korvane::cli
