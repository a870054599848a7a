// SPDX-License-Identifier: MIT
// The grammar of apply, beside its run: apply_command.cpp has no room left.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli/apply_command.h"
#include "cli/output.h"
#include "manager/manager_endpoint.h"
#include "manager/plan.h"

namespace korvane::cli {

AddedCommand AddApplyCommand(CLI::App& program, ContextOptions& shared) {
    const auto options = std::make_shared<ApplyOptions>();
    auto* apply = program.add_subcommand(
        "apply", "Change every device of a plan to its row's settings and verify each");
    apply->footer(
        "PLAN is the CSV of search --csv (header MAC,IP,mask,gateway,dns) or the JSON array of\n"
        "search --json, each row the desired settings of one device; - reads standard input.\n"
        "First a search, then the plan against what answered: unchanged, change, not found or\n"
        "refused. Nothing is sent when a row is refused: a row not understood, the same MAC or\n"
        "new IP twice, a new IP that a device the plan does not move holds, devices swapping\n"
        "addresses, settings that cannot work, a new IP that is this manager's or a relay's.\n"
        "An empty dns keeps the device's servers. Then one SetAddress to each device to change,\n"
        "its notice from its new address, and searches until it answers with the new IP, mask\n"
        "and gateway; without the notice that answer verifies it too, as \"verified (no\n"
        "notice)\". A change the device or its relay refuses is its row refused with the\n"
        "reason, at once. Exit code 0: every row unchanged or verified; 1: a file that is no\n"
        "plan (told by its line), a row refused, not found or not sent; 3: a device not verified\n"
        "within --wait; 130: Ctrl+C, which sends no further change and tells the rest as\n"
        "interrupted at once. With --via each device found behind a relay is changed and\n"
        "verified through it; its line names the relay. A plan's own via column or key (as\n"
        "search --via writes it) sends its row through that relay, which joins those of --via.\n"
        "A plan of which no row's device answered exits 1, --dry-run too. Each change sent is\n"
        "a JSON line of the change log (korvane/changes.jsonl in the user's state folder, or\n"
        "--log FILE); one that cannot be opened stops apply before anything is sent.\n\n"
        "Example:\n"
        "  korvanectl search --csv > plan.csv   # then edit IP, mask, gateway, dns\n"
        "  korvanectl apply plan.csv --dry-run\n"
        "  korvanectl search --json | jq 'map(.dns = \"10.88.1.1\")' | korvanectl apply -\n"
        "  korvanectl apply plan.csv --via 10.20.1.5 --via 10.20.2.5 --no-local");
    apply
        ->add_option("PLAN", options->planName,
                     "The plan: a CSV or JSON file, or - (standard input)")
        ->type_name("")
        ->required();
    AddSecondsOption(*apply, "--search-wait", options->searchWait,
                     "Seconds the first search collects replies, {range} (default {default})");
    AddSecondsOption(*apply, "--wait", options->wait,
                     "Seconds each device has, from its request, to be verified, {range} "
                     "(default {default}: twice the five minutes a device may take to restart)");
    AddCountOption(*apply, "--parallel", options->parallel,
                   {1, kMostDevicesPerSearch, "a number of devices"},
                   "Changes in flight at most, {range} (default: all)");
    AddCountOption(*apply, "--retry", options->retries, {0, 99, "a number"},
                   "Up to N times more when neither its notice nor its new settings came within "
                   "--wait: search first, send again only to a device that answers with other "
                   "settings (default {default})");
    apply->add_flag("--dry-run", options->dryRun,
                    "Print the plan against what answered and stop (exit code 1: a row refused)");
    apply->add_flag("--json", options->json,
                    "Print the report as a JSON array: line, mac, old_ip ... old_dns, ip, mask, "
                    "gateway, dns, result, reason, elapsed_ms");
    AddManagerRouteOptions(*apply, shared, options->route);
    AddChangeLogOptions(*apply, options->log);
    return {apply, [options](const CommandNeeds& needs, CommandContext& context) {
                ApplyOptions chosen = *options;
                const Result<std::string> plan = ReadPlanFile(chosen.planName);
                if (!plan) {
                    std::fprintf(context.err, "korvanectl: apply: %s: %s; nothing was sent\n",
                                 Printable(chosen.planName).c_str(), plan.reason().c_str());
                    return kExitFailure;
                }
                const auto stopCaught = needs.catchStop();
                chosen.stopRequested = needs.stopRequested;
                if (context.errIsTerminal) chosen.progress = context.err;
                return RunApply(context, chosen, *plan);
            }};
}

}  // namespace korvane::cli
