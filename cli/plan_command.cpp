// SPDX-License-Identifier: MIT
#include "cli/plan_command.h"

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "cli/address_args.h"
#include "cli/output.h"
#include "cli/reply_collector.h"
#include "manager/plan.h"
#include "manager/plan_range.h"

namespace korvane::cli {
namespace {

Result<Ipv4Address> OptionAddress(const char* name, const std::string& text) {
    const auto address = Ipv4Address::Parse(text);
    if (!address || !IsPlainDottedDecimal(text)) {
        return Outcome::Failed(std::string(name) + ": '" + Printable(text) +
                               "' is not a dotted-quad IPv4 address");
    }
    return *address;
}

// The request the options give, read and checked.
Result<RangeRequest> ReadRequest(const PlanOptions& options) {
    const Result<AddressRange> range = ParseAddressRange(options.range);
    if (!range) return Outcome::Failed("--range: " + range.reason());
    RangeRequest request;
    request.first = range->first;
    request.last = range->last;
    request.order = options.sortByIp ? PlanOrder::Ip : PlanOrder::Mac;
    if (!options.mask.empty()) {
        const auto mask = OptionAddress("--mask", options.mask);
        if (!mask) return mask.outcome();
        if (range->mask && *range->mask != *mask) {
            return Outcome::Failed("--mask " + mask->Text() + " and the range's /LEN (" +
                                   range->mask->Text() + ") differ; give one");
        }
        request.mask = *mask;
    } else if (range->mask) {
        request.mask = *range->mask;
    } else {
        return Outcome::Failed("no mask: give --mask M, or the range as FIRST-LAST/LEN");
    }
    if (!options.gateway.empty()) {
        const auto gateway = OptionAddress("--gateway", options.gateway);
        if (!gateway) return gateway.outcome();
        request.gateway = *gateway;
    }
    if (!NamesNoDnsServer(options.dns)) {
        for (const std::string& server : SplitDns(options.dns)) {
            const auto address = OptionAddress("--dns", server);
            if (!address) return address.outcome();
            request.dns.push_back(address->Text());
        }
    }
    if (!options.only.empty()) {
        const auto only = OptionAddress("--only", options.only);
        if (!only) return only.outcome();
        request.only = *only;
    }
    if (Outcome checked = CheckRangeRequest(request); !checked) return checked;
    return request;
}

int NothingWritten(CommandContext& context, const std::string& why, int exitCode) {
    std::fprintf(context.err, "korvanectl: plan: %s; nothing was written\n", why.c_str());
    return exitCode;
}

}  // namespace

int RunPlan(CommandContext& context, const PlanOptions& options,
            std::optional<std::string_view> fromText) {
    Result<RangeRequest> request = ReadRequest(options);
    if (!request) return NothingWritten(context, request.reason(), kExitUsage);
    if (fromText) {
        auto macs = ParseMacList(*fromText);
        const std::string name =
            Printable(options.fromName == "-" ? "standard input" : options.fromName);
        if (!macs) return NothingWritten(context, name + ": " + macs.reason(), kExitFailure);
        request->macs = std::move(*macs);
    }

    const auto chosen = ChosenSession(context, options.route);
    if (!chosen) return Failed(context, chosen.outcome(), kExitUsage);
    const bool viaRelays = !chosen->relays.empty();
    // Declared before the session: the receive thread, stopped with it, reaches the collector.
    CReplyCollector collector(context.sleeper, 0, nullptr, viaRelays);
    {
        CManagerSession session(context.sockets, context.sleeper, *chosen, collector);
        if (const Outcome opened = OpenSession(context, session); !opened) {
            return Failed(context, opened, kExitFailure);
        }
        collector.MarkRequest();
        if (!TellSent(context, session.Send(BuildSearchRequest()), "search request")) {
            return kExitFailure;
        }
        session.Wait(options.wait);
        ReportRelays(context, session);
    }
    const std::vector<FoundDevice> devices = collector.Devices();
    const auto rows = PlanFromRange(
        *request, devices,
        TakenAddresses(context.sockets.BroadcastInterfaces(), chosen->interfaces, chosen->relays));
    if (!rows) {
        return NothingWritten(context,
                              rows.reason() + " (" + std::to_string(devices.size()) +
                                  " devices answered within " + SecondsText(options.wait) + " s)",
                              kExitFailure);
    }
    std::vector<FoundDevice> plan;
    plan.reserve(rows->size());
    for (const RangeRow& row : *rows) plan.push_back({row.now, row.device.mac, {}, row.device.via});
    const std::string text =
        RenderPlan(plan, options.json ? OutputFormat::Json : OutputFormat::Csv, viaRelays);
    std::fwrite(text.data(), 1, text.size(), context.out);
    std::fprintf(context.err, "korvanectl: plan: %zu of the %zu devices that answered, %s to %s\n",
                 rows->size(), devices.size(), rows->front().now.ip.c_str(),
                 rows->back().now.ip.c_str());
    return kExitOk;
}

AddedCommand AddPlanCommand(CLI::App& program, ContextOptions& shared) {
    struct Values {
        PlanOptions options;
        std::string sort = "mac";
    };
    const auto values = std::make_shared<Values>();
    PlanOptions& options = values->options;
    auto* plan = program.add_subcommand(
        "plan", "Search, and write a plan for apply that gives the devices addresses from a range");
    plan->footer(
        "Each device in the plan gets the next free address of --range, in order of MAC (or of\n"
        "current address with --sort ip). Skipped: addresses that devices outside the plan\n"
        "answer with, gateways that devices answer with, the subnet's network and broadcast\n"
        "addresses, this manager's and the relays' own. Every row gets the mask (--mask, or\n"
        "/LEN on the range), the gateway (--gateway; default: the device's own, which has to be\n"
        "none or in the new subnet) and the DNS servers (--dns; default: an empty cell, which\n"
        "keeps the device's). Nothing is written, exit code 2, for a range that is reversed, not\n"
        "within one subnet of the mask or holds the gateway; exit code 1 when the range is too\n"
        "small (the message says how many addresses are missing), a MAC of --from did not\n"
        "answer, or no device is left to plan. The CSV (or --json) goes to stdout; a line on\n"
        "stderr says how many devices it moves.\n\n"
        "Examples:\n"
        "  korvanectl plan --only 192.168.1.108 --range 10.88.3.1-10.88.3.60/24 \\\n"
        "      --gateway 10.88.3.254 --dns 10.88.3.254 | korvanectl apply -\n"
        "  korvanectl search --csv | grep -v 0288ab00000f > list.csv\n"
        "  korvanectl plan --from list.csv --range 10.88.4.10-10.88.4.99 --mask 255.255.255.0 "
        "--gateway 0.0.0.0 --sort ip --json > plan.json");
    plan->add_option("--range", options.range,
                     "Addresses to give, FIRST to LAST in order; /LEN gives the mask")
        ->type_name("FIRST-LAST[/LEN]")
        ->required();
    plan->add_option("--mask", options.mask, "Subnet mask of every row (required without /LEN)")
        ->type_name("M");
    plan->add_option("--gateway", options.gateway,
                     "Default gateway of every row; 0.0.0.0: none (default: each device's own)")
        ->type_name("G");
    plan->add_option("--dns", options.dns,
                     "DNS servers of every row, one or two; 0.0.0.0 (the default): keep the "
                     "device's")
        ->type_name("A[,B]");
    plan->add_option("--only", options.only,
                     "Only the devices that answer with this address (a factory default), the "
                     "rest left out")
        ->type_name("IP");
    plan->add_option("--from", options.fromName,
                     "Only the devices of this list: a plan (search --csv or --json) or one MAC a "
                     "line; - reads standard input")
        ->type_name("FILE");
    plan->add_option("--sort", values->sort, "Order of the devices: mac (default) or ip")
        ->type_name("mac|ip")
        ->check(CLI::Validator(
            [](std::string& text) {
                return text == "mac" || text == "ip" ? std::string()
                                                     : "'" + text + "' is not mac or ip";
            },
            ""));
    plan->add_flag("--json", options.json, "Write the JSON array of search --json instead of CSV");
    AddSecondsOption(*plan, "--wait", options.wait,
                     "Seconds the search collects replies, {range} (default {default})");
    AddManagerRouteOptions(*plan, shared, options.route);
    return {plan, [values](const CommandNeeds&, CommandContext& context) {
                PlanOptions chosen = values->options;
                chosen.sortByIp = values->sort == "ip";
                // A request that cannot make a plan is told before the list is waited for.
                if (chosen.fromName.empty() || !ReadRequest(chosen))
                    return RunPlan(context, chosen);
                const Result<std::string> list = ReadPlanFile(chosen.fromName);
                if (!list) {
                    return NothingWritten(
                        context, Printable(chosen.fromName) + ": " + list.reason(), kExitFailure);
                }
                return RunPlan(context, chosen, *list);
            }};
}

}  // namespace korvane::cli
