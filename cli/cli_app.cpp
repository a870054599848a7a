// SPDX-License-Identifier: MIT
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <atomic>

#include "cli/address_args.h"
#include "cli/apply_command.h"
#include "cli/device_init_command.h"
#include "cli/device_show_command.h"
#include "cli/output.h"
#include "manager/plan.h"
#include "cli/relay_command.h"
#include "cli/responder_command.h"
#include "cli/search_command.h"
#include "cli/service_command.h"
#include "cli/set_address_command.h"
#include "cli/watch_command.h"
#include "common/version.h"
#include "manager/manager_endpoint.h"
#include "platform/console.h"
#include "platform/service_manager.h"

namespace korvane::cli {
namespace {

std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopRequest() { stopSignalled.store(true); }

// Only Windows has a service manager that korvanectl serves; Linux runs the responder as a
// systemd unit (korvane-responder.service).
#ifdef KORVANE_SERVICE_COMMAND
constexpr bool kServiceCommand = true;
constexpr char kCommands[] =
    "search, set-address, apply, watch, responder, relay, service, device, help";
#else
constexpr bool kServiceCommand = false;
constexpr char kCommands[] = "search, set-address, apply, watch, responder, relay, device, help";
#endif

constexpr char kFooter[] = R"(Exit codes:
  0  done; a search that no device answers is done too
  1  failure: no manager port could be bound, a request could not be sent,
     apply: a plan not understood, a row refused, not found or not sent
  2  usage: an unknown command or option, a value that is not understood
  3  timed out: set-address --wait without the notice or the new settings,
     search --count with fewer devices, apply: a device not verified in time

Environment:
  KORVANE_ROOT         the device's files, read by responder and device
                       (default /var/lib/korvane)
  KORVANE_RESOLV_CONF  the resolver file the responder reports and edits
                       (default /etc/resolv.conf)

Examples:
  korvanectl search --json --wait 5
  korvanectl set-address --mac 02:88:ab:00:00:03 --ip 10.88.1.30/24 --gateway 10.88.1.1 --dns 10.88.1.1
  korvanectl search --csv > plan.csv; korvanectl apply plan.csv
  korvanectl watch --json
  korvanectl responder
  korvanectl relay --allow 10.20.0.0/16
  korvanectl device init --interface eth0
  korvanectl device show
  korvanectl help set-address)";

// Plain seconds only: a wait of nan, inf or 1e308 would never end.
std::string CheckWait(std::string& text) {
    if (ParseWaitSeconds(text)) return "";
    return "'" + text + "' is not a number of seconds from 0 to " +
           std::to_string(kMostWaitSeconds);
}

const std::string kMostCountText = std::to_string(kMostDevicesPerSearch);

std::string CheckCount(std::string& text) {
    const bool digits = !text.empty() && text.size() <= kMostCountText.size() &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoul(text) >= 1 && std::stoul(text) <= kMostDevicesPerSearch) return "";
    return "'" + text + "' is not a number of devices from 1 to " + kMostCountText;
}

std::string CheckPort(std::string& text) {
    const bool digits = !text.empty() && text.size() <= 5 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoi(text) >= 1 && std::stoi(text) <= 65535) return "";
    return "'" + text + "' is not a UDP port from 1 to 65535";
}

const CLI::App* Subcommand(CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == name) return sub;
    }
    return nullptr;
}

// Everything the options are parsed into.
struct Values {
    bool verbose = false;
    std::vector<std::string> interfaces;
    std::string searchWait = "3";
    bool json = false;
    bool csv = false;
    SearchOptions search;
    SetAddressRequest setAddress;
    std::string setWait = "0";
    std::string deviceRoot;
    std::string initInterface;
    bool force = false;
    bool showJson = false;
    RelayCommandOptions relay;
    std::string serviceTrace;
    ApplyOptions apply;
    std::string applySearchWait = "3";
    std::string applyWait = "600";
    std::string watchInterval = "5";
    WatchOptions watch;
};

// The commands, each as CLI11 knows it once the options are added.
struct Commands {
    CLI::App* search;
    CLI::App* setAddress;
    CLI::App* responder;
    CLI::App* relay;
    CLI::App* apply;
    CLI::App* watch;
    CLI::App* device;
    CLI::App* deviceInit;
    CLI::App* deviceShow;
    CLI::App* service = nullptr;  // where the host has a service manager
    std::vector<std::pair<CLI::App*, ServiceAction>> serviceActions;
};

void AddInterfaceOption(CLI::App* command, Values& values) {
    command
        ->add_option("--interface", values.interfaces,
                     "Send out of this interface only (repeatable); default: every up IPv4 "
                     "interface that can broadcast")
        ->type_name("NAME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_flag("-v,--verbose", values.verbose,
                      "Also name the interfaces the request left on");
}

// --via and --no-local, the same on every command that sends the manager's requests.
void AddRelayRouteOptions(CLI::App* command, RelayRoute& route) {
    auto* via = command
                    ->add_option("--via", route.via,
                                 "Also send through the relay at HOST (an IPv4 address; port "
                                 "default " +
                                     std::to_string(kRelayPort) +
                                     ") on another segment "
                                     "(repeatable)")
                    ->type_name("HOST[:PORT]")
                    ->expected(1)
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_flag("--no-local", route.noLocal, "No local broadcast: through the relays only")
        ->needs(via);
}

CLI::App* AddSearch(CLI::App& app, Values& values, const CLI::Validator& waitCheck) {
    auto* search = app.add_subcommand("search",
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
    search
        ->add_option("--wait", values.searchWait,
                     "Seconds to collect replies, 0 to 3600 (default 3)")
        ->type_name("SECONDS")
        ->check(waitCheck);
    AddInterfaceOption(search, values);
    AddRelayRouteOptions(search, values.search.route);
    search
        ->add_option("--count", values.search.count,
                     "End as soon as N devices are listed (1 to " + kMostCountText +
                         "; default: wait it out)")
        ->type_name("N")
        ->check(CLI::Validator(CheckCount, ""));
    auto* jsonFlag = search->add_flag(
        "--json", values.json, "Print a JSON array, keys mac, ip, mask, gateway, dns, elapsed_ms");
    auto* csvFlag = search
                        ->add_flag("--csv", values.csv,
                                   "Print CSV with the table's header words and elapsed_ms")
                        ->excludes(jsonFlag);
    auto* prettyFlag =
        search->add_flag("--pretty", values.search.pretty, "Indent the JSON")->needs(jsonFlag);
    search
        ->add_flag("--stream", values.search.stream,
                   "Print one JSON object per line as each device answers (JSON Lines)")
        ->excludes(csvFlag)
        ->excludes(prettyFlag);
    return search;
}

CLI::App* AddSetAddress(CLI::App& app, Values& values, const CLI::Validator& waitCheck) {
    SetAddressRequest& request = values.setAddress;
    auto* setAddress = app.add_subcommand(
        "set-address", "Broadcast one SetAddress to the device with the given MAC");
    setAddress->footer(
        "Settings that cannot work are refused (exit code 2, the field and why; --force or\n"
        "not): a mask not contiguous or /0, an address not unicast or its subnet's network or\n"
        "broadcast address, a gateway not unicast, link-local or the new subnet's network or\n"
        "broadcast address, a DNS server not unicast or link-local. A gateway outside the new\n"
        "subnet is warned of on stderr and sent all the same. --verify searches from the\n"
        "notice on, or from 8 s after the request without it: the device's answer with the new\n"
        "settings verifies the change even when the notice is lost. Exit code 3: --wait ended\n"
        "without the notice from the new address (one within 8 s of the request is too soon\n"
        "to count) or, with --verify, without the new settings.\n\n"
        "Examples:\n"
        "  korvanectl set-address --mac 0288ab000003 --ip 10.88.1.30 --mask 255.255.255.0 \\\n"
        "      --gateway 10.88.1.1 --dns 10.88.1.1\n"
        "  korvanectl set-address --mac 02-88-AB-00-00-03 --ip 10.88.1.30/24 --gateway 0.0.0.0 \\\n"
        "      --dns 10.88.1.1 --wait 60 --verify");
    setAddress
        ->add_option("--mac", request.mac,
                     "The device's MAC: 02:88:ab:00:00:03, 02-88-AB-00-00-03 or 0288ab000003")
        ->type_name("MAC")
        ->required();
    setAddress->add_option("--ip", request.ip, "New IPv4 address; A/len also sets the mask")
        ->type_name("A[/LEN]")
        ->required();
    setAddress->add_option("--mask", request.mask, "New subnet mask (required without /LEN)")
        ->type_name("M");
    setAddress->add_option("--gateway", request.gateway, "New default gateway; 0.0.0.0: none")
        ->type_name("G")
        ->required();
    setAddress->add_option("--dns", request.dns, "New DNS server; 0.0.0.0: keep the device's")
        ->type_name("D")
        ->required();
    auto* setWaitOption =
        setAddress
            ->add_option("--wait", values.setWait,
                         "Seconds to wait for the AddressApplied notice from the new address, "
                         "0 to 3600 (default 0: do not wait)")
            ->type_name("SECONDS")
            ->check(waitCheck);
    setAddress
        ->add_flag("--verify", request.verify,
                   "Also search until the device answers with the new settings, notice or not, "
                   "within the same --wait")
        ->needs(setWaitOption);
    setAddress->add_flag("--force", request.force,
                         "No plausibility warnings (what cannot work is refused all the same)");
    AddInterfaceOption(setAddress, values);
    AddRelayRouteOptions(setAddress, request.route);
    return setAddress;
}

std::string CheckInterval(std::string& text) {
    if (const auto wait = ParseWaitSeconds(text); wait && wait->count() >= 1000) return "";
    // A device answers one port about once a second: a shorter interval would miss it.
    return "'" + text + "' is not a number of seconds from 1 to " +
           std::to_string(kMostWaitSeconds);
}

CLI::App* AddApply(CLI::App& app, Values& values, const CLI::Validator& waitCheck) {
    ApplyOptions& options = values.apply;
    auto* apply = app.add_subcommand(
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
        "notice)\". Exit code 0: every row unchanged or verified; 1: a file that is no plan\n"
        "(told by its line), a row refused, not found or not sent; 3: a device not verified\n"
        "within --wait. Ctrl+C sends no further change and reports after those in flight,\n"
        "within 5 s. With --via each device found behind a relay is changed and verified\n"
        "through it; the report has a via column.\n\n"
        "Example:\n"
        "  korvanectl search --csv > plan.csv   # then edit IP, mask, gateway, dns\n"
        "  korvanectl apply plan.csv --dry-run\n"
        "  korvanectl search --json | jq 'map(.dns = \"10.88.1.1\")' | korvanectl apply -\n"
        "  korvanectl apply plan.csv --via 10.20.1.5 --via 10.20.2.5 --no-local");
    apply
        ->add_option("PLAN", options.planName,
                     "The plan: a CSV or JSON file, or - (standard input)")
        ->type_name("")
        ->required();
    apply
        ->add_option("--search-wait", values.applySearchWait,
                     "Seconds the first search collects replies, 0 to 3600 (default 3)")
        ->type_name("SECONDS")
        ->check(waitCheck);
    apply
        ->add_option("--wait", values.applyWait,
                     "Seconds each device has, from its request, to be verified, 0 to 3600 "
                     "(default 600: twice the five minutes a device may take to restart)")
        ->type_name("SECONDS")
        ->check(waitCheck);
    apply
        ->add_option("--parallel", options.parallel,
                     "Changes in flight at most, 1 to " + kMostCountText + " (default: all)")
        ->type_name("N")
        ->check(CLI::Validator(CheckCount, ""));
    apply
        ->add_option("--retry", options.retries,
                     "Up to N times more when neither its notice nor its new settings came within "
                     "--wait: search first, send again only to a device that answers with other "
                     "settings (default 0)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) {
                const bool digits = !text.empty() && text.size() <= 2 &&
                                    text.find_first_not_of("0123456789") == std::string::npos;
                return digits ? std::string() : "'" + text + "' is not a number from 0 to 99";
            },
            ""));
    apply->add_flag("--dry-run", options.dryRun,
                    "Print the plan against what answered and stop (exit code 1: a row refused)");
    apply->add_flag("--json", options.json,
                    "Print the report as a JSON array: line, mac, old_ip ... old_dns, ip, mask, "
                    "gateway, dns, result, reason, elapsed_ms");
    AddInterfaceOption(apply, values);
    AddRelayRouteOptions(apply, options.route);
    return apply;
}

CLI::App* AddWatch(CLI::App& app, Values& values) {
    auto* watch = app.add_subcommand(
        "watch", "Search again and again until Ctrl+C and tell what appeared, changed or went");
    watch->footer(
        "Prints one line an event: appeared, changed (old → new) or gone (no answer to\n"
        "--gone-after searches in a row); with --json one JSON object a line with event, mac,\n"
        "ip, mask, gateway, dns (old_ip ... old_dns when changed) and at (UTC).\n\n"
        "Example:\n"
        "  korvanectl watch --interval 2 --json --interface eth1");
    watch
        ->add_option("--interval", values.watchInterval,
                     "Seconds from one search to the next, 1 to 3600 (default 5)")
        ->type_name("SECONDS")
        ->check(CLI::Validator(CheckInterval, ""));
    watch
        ->add_option("--gone-after", values.watch.goneAfter,
                     "Searches in a row without an answer before a device is gone, 1 to 1000 "
                     "(default 3)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](std::string& text) {
                const bool digits = !text.empty() && text.size() <= 4 &&
                                    text.find_first_not_of("0123456789") == std::string::npos;
                if (digits && std::stoul(text) >= 1 && std::stoul(text) <= 1000)
                    return std::string();
                return "'" + text + "' is not a number of searches from 1 to 1000";
            },
            ""));
    watch->add_flag("--json", values.watch.json, "Print JSON Lines, one object an event");
    AddInterfaceOption(watch, values);
    AddRelayRouteOptions(watch, values.watch.route);
    return watch;
}

CLI::App* AddResponder(CLI::App& app, Values& values) {
    auto* responder = app.add_subcommand(
        "responder",
        "Run the device service in the foreground until SIGINT or SIGTERM: it answers searches, "
        "reconfigures this host's network and reboots it when asked");
    responder->footer(
        "Run it on a device only, as root, after \"korvanectl device init\"; the service\n"
        "korvane-responder.service runs it with KORVANE_ROOT=/var/lib/korvane.\n\n"
        "Example:\n"
        "  KORVANE_ROOT=/var/lib/korvane korvanectl responder --verbose");
    responder->add_flag("-v,--verbose", values.verbose, "Also print every event on stderr");
    return responder;
}

CLI::App* AddRelay(CLI::App& app, Values& values) {
    auto* relay = app.add_subcommand(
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
        ->add_option("--allow", values.relay.allow,
                     "Managers that may search through the relay: A.B.C.D/LEN or A.B.C.D "
                     "(repeatable; required; wider than /8 warns)")
        ->type_name("CIDR")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->required();
    relay
        ->add_option("--allow-changes", values.relay.allowChanges,
                     "Managers whose SetAddress is relayed too (repeatable; default: none)")
        ->type_name("CIDR")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    relay
        ->add_option("--port", values.relay.port,
                     "UDP port the relay listens on (default " + std::to_string(kRelayPort) +
                         "); neither 5001 nor a port of the manager's sequence 5000 to 7730")
        ->type_name("PORT")
        ->check(CLI::Validator(CheckPort, ""));
    relay
        ->add_option("--interface", values.interfaces,
                     "Broadcast out of this interface only (repeatable); default: every up IPv4 "
                     "interface that can broadcast")
        ->type_name("NAME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    relay->add_flag("-v,--verbose", values.verbose,
                    "Also say on stderr what was not relayed and why");
    return relay;
}

void AddService(CLI::App& app, Values& values, Commands& commands) {
    auto* service = app.add_subcommand(
        "service",
        "Run the responder as the Windows service QuenlowService: it starts with the system, "
        "answers searches, reconfigures this machine's network and restarts it when asked");
    commands.service = service;
    service->require_subcommand(1);
    service->footer(
        "Run as an administrator, after \"korvanectl device init\". The service runs\n"
        "\"korvanectl service run\" with the responder's files, traces and start failures;\n"
        "its events are in the event log (Application, source QuenlowService).\n\n"
        "Examples:\n"
        "  korvanectl service install\n"
        "  korvanectl service start\n"
        "  korvanectl service status");
    const std::pair<const char*, const char*> actions[] = {
        {"install",
         "Register QuenlowService (automatic start, restarted after a failure) and "
         "its event source"},
        {"uninstall", "Stop QuenlowService and remove it and its event source"},
        {"start", "Start QuenlowService and wait until it runs"},
        {"stop", "Stop QuenlowService and wait until it stopped"},
        {"status", "Print whether QuenlowService runs, how it starts and its command line"},
        {"run", "What the service control manager starts: the responder as the service"},
    };
    ServiceAction action = ServiceAction::Install;
    for (const auto& [name, help] : actions) {
        auto* command = service->add_subcommand(name, help);
        if (action == ServiceAction::Install || action == ServiceAction::Run) {
            command
                ->add_option("--trace", values.serviceTrace,
                             "Also append every event to this file, as responder --verbose "
                             "prints them")
                ->type_name("FILE");
        }
        commands.serviceActions.emplace_back(command, action);
        action = static_cast<ServiceAction>(static_cast<int>(action) + 1);
    }
}

Commands AddCommands(CLI::App& app, Values& values) {
    const CLI::Validator waitCheck(CheckWait, "");
    Commands commands{};
    commands.search = AddSearch(app, values, waitCheck);
    commands.setAddress = AddSetAddress(app, values, waitCheck);
    commands.apply = AddApply(app, values, waitCheck);
    commands.watch = AddWatch(app, values);
    commands.responder = AddResponder(app, values);
    commands.relay = AddRelay(app, values);
    if (kServiceCommand) AddService(app, values, commands);

    auto* device = app.add_subcommand("device", "Lay out or check this machine's device files");
    commands.device = device;
    device->require_subcommand(1);
    for (CLI::App* command : {commands.search, commands.setAddress, commands.apply, commands.watch,
                              commands.responder, commands.relay, device}) {
        command->group("Commands");
    }
    if (commands.service != nullptr) commands.service->group("Commands");
    device->footer(
        "Examples:\n"
        "  korvanectl device init --interface eth0\n"
        "  korvanectl device show --json");
    const auto addRootOption = [&](CLI::App* command) {
        command
            ->add_option("--root", values.deviceRoot,
                         "Folder of the device's files instead of $KORVANE_ROOT "
                         "(default /var/lib/korvane)")
            ->type_name("DIR");
    };
    auto* deviceInit = device->add_subcommand(
        "init", "Write a device layout that answers on one interface; changes no network setting");
    commands.deviceInit = deviceInit;
    deviceInit->footer("Example:\n  korvanectl device init --interface eth0 --root /srv/device1");
    deviceInit->add_option("--interface", values.initInterface, "The interface the device serves")
        ->type_name("NAME")
        ->required();
    addRootOption(deviceInit);
    deviceInit->add_flag("--force", values.force, "Replace files that exist");
    auto* deviceShow = device->add_subcommand(
        "show", "Tell what the responder would use and what keeps it from answering (exit code 1)");
    commands.deviceShow = deviceShow;
    deviceShow->footer("Example:\n  korvanectl device show --root /srv/device1");
    addRootOption(deviceShow);
    deviceShow->add_flag("--json", values.showJson, "Print a JSON object");
    return commands;
}

// `help [COMMAND]` and a first word that is no command, which CLI11 would take for an
// argument; nullopt: for CLI11 to parse.
std::optional<int> HelpOrUnknownCommand(CLI::App& app, const std::vector<std::string>& arguments,
                                        std::size_t commandAt, std::FILE* out, std::FILE* err) {
    if (commandAt >= arguments.size()) return std::nullopt;
    const std::string& command = arguments[commandAt];
    if (command == "help") {
        if (commandAt + 1 >= arguments.size()) {
            std::fputs(app.help().c_str(), out);
            return kExitOk;
        }
        const std::string& topic = arguments[commandAt + 1];
        if (const CLI::App* sub = Subcommand(app, topic)) {
            std::fputs(sub->help("korvanectl").c_str(), out);
            return kExitOk;
        }
        std::fprintf(err, "korvanectl: help: '%s' is not a command; commands: %s\n", topic.c_str(),
                     kCommands);
        return kExitUsage;
    }
    if (Subcommand(app, command) == nullptr) {
        std::fprintf(err, "korvanectl: '%s' is not a command; commands: %s\n", command.c_str(),
                     kCommands);
        return kExitUsage;
    }
    return std::nullopt;
}

// The parsed command, ready to run with the host.
std::function<int(platform::HostServices&, CommandContext&)> ChosenCommand(const Commands& commands,
                                                                           const Values& values) {
    if (commands.search->parsed()) {
        SearchOptions options = values.search;
        options.wait = *ParseWaitSeconds(values.searchWait);
        options.format = values.json ? OutputFormat::Json
                                     : (values.csv ? OutputFormat::Csv : OutputFormat::Table);
        return [options](platform::HostServices&, CommandContext& context) {
            return RunSearch(context, options);
        };
    }
    if (commands.setAddress->parsed()) {
        SetAddressRequest request = values.setAddress;
        request.wait = *ParseWaitSeconds(values.setWait);
        return [request](platform::HostServices&, CommandContext& context) {
            return RunSetAddress(context, request);
        };
    }
    if (commands.apply->parsed()) {
        ApplyOptions options = values.apply;
        options.searchWait = *ParseWaitSeconds(values.applySearchWait);
        options.wait = *ParseWaitSeconds(values.applyWait);
        return [options](platform::HostServices&, CommandContext& context) mutable {
            const Result<std::string> plan = ReadPlanFile(options.planName);
            if (!plan) {
                std::fprintf(context.err, "korvanectl: apply: %s: %s; nothing was sent\n",
                             Printable(options.planName).c_str(), plan.reason().c_str());
                return kExitFailure;
            }
            const platform::CStopRequests stopRequests(OnStopRequest);
            options.stopRequested = [] { return stopSignalled.load(); };
            if (context.errIsTerminal) options.progress = context.err;
            return RunApply(context, options, *plan);
        };
    }
    if (commands.watch->parsed()) {
        WatchOptions options = values.watch;
        options.interval = *ParseWaitSeconds(values.watchInterval);
        return [options](platform::HostServices&, CommandContext& context) mutable {
            const platform::CStopRequests stopRequests(OnStopRequest);
            options.stopRequested = [] { return stopSignalled.load(); };
            return RunWatch(context, options);
        };
    }
    if (commands.device->parsed()) {
        const bool init = commands.deviceInit->parsed();
        return [init, values](platform::HostServices& host, CommandContext& context) {
            const DeviceServices services{*host.registry, *host.profiles, *host.adapters,
                                          *host.shell,    *host.files,    host.config};
            if (init) {
                return RunDeviceInit(services, values.initInterface, values.force, context.out,
                                     context.err);
            }
            return RunDeviceShow(services, values.showJson, context.out);
        };
    }
    if (commands.relay->parsed()) {
        return [options = values.relay](platform::HostServices&, CommandContext& context) {
            const platform::CStopRequests stopRequests(OnStopRequest);
            return RunRelay(context, options, [] { return stopSignalled.load(); });
        };
    }
#ifdef KORVANE_SERVICE_COMMAND
    for (const auto& [command, action] : commands.serviceActions) {
        if (!command->parsed()) continue;
        return [action = action, trace = values.serviceTrace](platform::HostServices& host,
                                                              CommandContext& context) {
            const std::unique_ptr<platform::IServiceManager> manager =
                platform::CreateServiceManager();
            if (!manager) {
                std::fprintf(context.err, "korvanectl: service: not available on this system\n");
                return kExitFailure;
            }
            return RunServiceCommand(*manager, action, trace, context.out, context.err,
                                     [&](const std::function<bool()>& stopRequested) {
                                         return RunResponderAsService(
                                             ResponderServices::FromHost(host, context.sleeper),
                                             *host.eventLog, trace, stopRequested);
                                     });
        };
    }
#endif
    if (commands.responder->parsed()) {
        return [](platform::HostServices& host, CommandContext& context) {
            const platform::CStopRequests stopRequests(OnStopRequest);
            return RunResponder(ResponderServices::FromHost(host, context.sleeper), *host.eventLog,
                                context.verbose, context.err, [] { return stopSignalled.load(); });
        };
    }
    return nullptr;
}

}  // namespace

CliCall BuildCli(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    CLI::App app{
        "korvanectl: find encoder boxes on the local segment and change their IPv4 "
        "settings",
        "korvanectl"};
    app.set_version_flag("--version", std::string("korvanectl ") + kVersionText);
    app.require_subcommand(1);
    app.footer(kFooter);
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("korvanectl: ") + e.what() + " (see korvanectl --help)\n";
    });
    Values values;
    app.add_flag("-v,--verbose", values.verbose,
                 "Print the bound port, the interfaces used and other details on stderr");
    const Commands commands = AddCommands(app, values);

    CliCall call;
    // The command comes first after the program's own flags, none of which takes a value.
    std::size_t commandAt = 1;
    while (commandAt < arguments.size() && arguments[commandAt][0] == '-') ++commandAt;
    call.exitCode = HelpOrUnknownCommand(app, arguments, commandAt, out, err);
    if (call.exitCode) return call;

    std::vector<const char*> argumentTexts;
    for (const std::string& argument : arguments) argumentTexts.push_back(argument.c_str());
    try {
        app.parse(static_cast<int>(argumentTexts.size()), argumentTexts.data());
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            call.exitCode = app.exit(e);
            return call;
        }
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
            if (commandAt >= arguments.size()) {
                std::fprintf(err, "korvanectl: no command given; commands: %s\n", kCommands);
                call.exitCode = kExitUsage;
                return call;
            }
            if (commands.service != nullptr && commands.service->parsed() &&
                commands.service->get_subcommands().empty()) {
                std::fprintf(err,
                             "korvanectl: service: no command given; commands: install, "
                             "uninstall, start, stop, status, run\n");
                call.exitCode = kExitUsage;
                return call;
            }
            if (commands.device->parsed() && commands.device->get_subcommands().empty()) {
                std::fprintf(err, "korvanectl: device: no command given; commands: init, show\n");
                call.exitCode = kExitUsage;
                return call;
            }
        }
        app.exit(e);
        call.exitCode = kExitUsage;
        return call;
    }

    call.verbose = values.verbose;
    call.interfaces = values.interfaces;
    if (commands.device->parsed()) call.deviceRoot = values.deviceRoot;
    call.run = ChosenCommand(commands, values);
    if (!call.run) call.exitCode = kExitUsage;
    return call;
}

}  // namespace korvane::cli
