// SPDX-License-Identifier: MIT
// korvanectl: the manager's search and address change from a shell, and the device service.
#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/address_args.h"
#include "cli/device_command.h"
#include "cli/responder_command.h"
#include "cli/search_command.h"
#include "common/quenlow_global.h"
#include "common/steady_sleeper.h"
#include "common/version.h"
#include "platform/console.h"
#include "platform/host_services.h"

namespace {

std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopRequest() { stopSignalled.store(true); }

constexpr char kCommands[] = "search, set-address, responder, device, help";

constexpr char kFooter[] = R"(Exit codes:
  0  done; a search that no device answers is done too
  1  failure: no manager port could be bound, a request could not be sent
  2  usage: an unknown command or option, a value that is not understood
  3  timed out: set-address --wait without the notice or the new settings,
     search --count with fewer devices

Environment:
  KORVANE_ROOT         the device's files, read by responder and device
                       (default /var/lib/korvane)
  KORVANE_RESOLV_CONF  the resolver file the responder reports and edits
                       (default /etc/resolv.conf)

Examples:
  korvanectl search --json --wait 5
  korvanectl set-address --mac 02:88:ab:00:00:03 --ip 10.88.1.30/24 --gateway 10.88.1.1 --dns 10.88.1.1
  korvanectl responder
  korvanectl device init --interface eth0
  korvanectl device show
  korvanectl help set-address)";

// Plain seconds only: a wait of nan, inf or 1e308 would never end.
std::string CheckWait(std::string& text) {
    if (korvane::cli::ParseWaitSeconds(text)) return "";
    return "'" + text + "' is not a number of seconds from 0 to " +
           std::to_string(korvane::cli::kMostWaitSeconds);
}

const CLI::App* Subcommand(CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == name) return sub;
    }
    return nullptr;
}

std::string CheckCount(std::string& text) {
    const bool digits = !text.empty() && text.size() <= 5 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoi(text) >= 1 && std::stoi(text) <= 65536) return "";
    return "'" + text + "' is not a number of devices from 1 to 65536";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace korvane;
    platform::HostConfig config =
        platform::HostConfigFrom([](const char* name) { return std::getenv(name); });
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
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose,
                 "Print the bound port, the interfaces used and other details on stderr");
    const CLI::Validator waitCheck(CheckWait, "");

    std::string searchWait = "3";
    bool json = false;
    bool csv = false;
    cli::SearchOptions searchOptions;
    auto* search = app.add_subcommand("search",
                                      "Broadcast one search and list every device "
                                      "that answers");
    search->footer(
        "Prints a table (or --json, --csv, --stream) and exits 0 even when no device answers;\n"
        "then stderr says \"no device answered within N s\". Exit code 3: --count not reached.\n\n"
        "Examples:\n"
        "  korvanectl search\n"
        "  korvanectl search --json --pretty --wait 5\n"
        "  korvanectl search --count 1 --stream --interface eth1");
    search->add_option("--wait", searchWait, "Seconds to collect replies, 0 to 3600 (default 3)")
        ->type_name("SECONDS")
        ->check(waitCheck);
    std::vector<std::string> interfaces;
    const auto addInterfaceOption = [&](CLI::App* command) {
        command
            ->add_option("--interface", interfaces,
                         "Send out of this interface only (repeatable); default: every up IPv4 "
                         "interface that can broadcast")
            ->type_name("NAME")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        command->add_flag("-v,--verbose", verbose, "Also name the interfaces the request left on");
    };
    addInterfaceOption(search);
    search
        ->add_option("--count", searchOptions.count,
                     "End as soon as N devices are listed (1 to 65536; default: wait it out)")
        ->type_name("N")
        ->check(CLI::Validator(CheckCount, ""));
    auto* jsonFlag = search->add_flag(
        "--json", json, "Print a JSON array, keys mac, ip, mask, gateway, dns, elapsed_ms");
    auto* csvFlag =
        search->add_flag("--csv", csv, "Print CSV with the table's header words and elapsed_ms")
            ->excludes(jsonFlag);
    auto* prettyFlag =
        search->add_flag("--pretty", searchOptions.pretty, "Indent the JSON")->needs(jsonFlag);
    search
        ->add_flag("--stream", searchOptions.stream,
                   "Print one JSON object per line as each device answers (JSON Lines)")
        ->excludes(csvFlag)
        ->excludes(prettyFlag);

    cli::SetAddressRequest request;
    std::string setWait = "0";
    auto* setAddress = app.add_subcommand(
        "set-address", "Broadcast one SetAddress to the device with the given MAC");
    setAddress->footer(
        "Warns on stderr, and sends all the same, for a mask that is not contiguous, a network\n"
        "or broadcast address and a gateway outside the new subnet. Exit code 3: --wait ended\n"
        "without the notice from the new address or, with --verify, without the new settings.\n\n"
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
    setAddress->add_option("--dns", request.dns, "New DNS server")->type_name("D")->required();
    auto* setWaitOption =
        setAddress
            ->add_option("--wait", setWait,
                         "Seconds to wait for the AddressApplied notice from the new address, "
                         "0 to 3600 (default 0: do not wait)")
            ->type_name("SECONDS")
            ->check(waitCheck);
    setAddress
        ->add_flag("--verify", request.verify,
                   "Then search until the device answers with the new settings, within the "
                   "same --wait")
        ->needs(setWaitOption);
    setAddress->add_flag("--force", request.force, "No plausibility warnings");
    addInterfaceOption(setAddress);

    auto* responder = app.add_subcommand(
        "responder",
        "Run the device service in the foreground until SIGINT or SIGTERM: it answers searches, "
        "reconfigures this host's network and reboots it when asked");
    responder->footer(
        "Run it on a device only, as root, after \"korvanectl device init\"; the service\n"
        "korvane-responder.service runs it with KORVANE_ROOT=/var/lib/korvane.\n\n"
        "Example:\n"
        "  KORVANE_ROOT=/var/lib/korvane korvanectl responder --verbose");
    responder->add_flag("-v,--verbose", verbose, "Also print every event on stderr");

    auto* device = app.add_subcommand("device", "Lay out or check this machine's device files");
    device->require_subcommand(1);
    for (CLI::App* command : {search, setAddress, responder, device}) command->group("Commands");
    device->footer(
        "Examples:\n"
        "  korvanectl device init --interface eth0\n"
        "  korvanectl device show --json");
    std::string deviceRoot;
    const auto addRootOption = [&](CLI::App* command) {
        command
            ->add_option("--root", deviceRoot,
                         "Folder of the device's files instead of $KORVANE_ROOT "
                         "(default /var/lib/korvane)")
            ->type_name("DIR");
    };
    std::string initInterface;
    bool force = false;
    auto* deviceInit = device->add_subcommand(
        "init", "Write a device layout that answers on one interface; changes no network setting");
    deviceInit->footer("Example:\n  korvanectl device init --interface eth0 --root /srv/device1");
    deviceInit->add_option("--interface", initInterface, "The interface the device serves")
        ->type_name("NAME")
        ->required();
    addRootOption(deviceInit);
    deviceInit->add_flag("--force", force, "Replace files that exist");
    bool showJson = false;
    auto* deviceShow = device->add_subcommand(
        "show", "Tell what the responder would use and what keeps it from answering (exit code 1)");
    deviceShow->footer("Example:\n  korvanectl device show --root /srv/device1");
    addRootOption(deviceShow);
    deviceShow->add_flag("--json", showJson, "Print a JSON object");

    // UTF-8 like everything the commands handle, on Windows too.
    const std::vector<std::string> arguments = platform::Utf8Arguments(argc, argv);
    std::vector<const char*> argumentTexts;
    for (const std::string& argument : arguments) argumentTexts.push_back(argument.c_str());
    const int count = static_cast<int>(arguments.size());
    // Every command writes UTF-8; a Windows console shows it only as UTF-16.
    const platform::CConsoleText consoleOut(stdout);
    const platform::CConsoleText consoleErr(stderr);
    std::FILE* const out = consoleOut.Stream();
    std::FILE* const err = consoleErr.Stream();

    // The command comes first after the program's own flags, none of which takes a value.
    int commandAt = 1;
    while (commandAt < count && arguments[commandAt][0] == '-') ++commandAt;
    if (commandAt < count) {
        const std::string& command = arguments[commandAt];
        if (command == "help") {
            if (commandAt + 1 >= count) {
                std::fputs(app.help().c_str(), out);
                return cli::kExitOk;
            }
            const std::string& topic = arguments[commandAt + 1];
            if (const CLI::App* sub = Subcommand(app, topic)) {
                std::fputs(sub->help("korvanectl").c_str(), out);
                return cli::kExitOk;
            }
            std::fprintf(err, "korvanectl: help: '%s' is not a command; commands: %s\n",
                         topic.c_str(), kCommands);
            return cli::kExitUsage;
        }
        if (Subcommand(app, command) == nullptr) {
            std::fprintf(err, "korvanectl: '%s' is not a command; commands: %s\n", command.c_str(),
                         kCommands);
            return cli::kExitUsage;
        }
    }

    try {
        app.parse(count, argumentTexts.data());
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
            if (commandAt >= count) {
                std::fprintf(err, "korvanectl: no command given; commands: %s\n", kCommands);
                return cli::kExitUsage;
            }
            if (device->parsed() && device->get_subcommands().empty()) {
                std::fprintf(err, "korvanectl: device: no command given; commands: init, show\n");
                return cli::kExitUsage;
            }
        }
        app.exit(e);
        return cli::kExitUsage;
    }

    if (device->parsed() && !deviceRoot.empty()) config.deviceRoot = deviceRoot;
    const auto host = platform::CreateHostServices(config);
    CQuenlowGlobal::SetEventSink(host->eventLog.get());
    CSteadySleeper sleeper;
    cli::CommandContext context{*host->sockets, sleeper, out, err, verbose, interfaces, {}};

    if (search->parsed()) {
        searchOptions.wait = *cli::ParseWaitSeconds(searchWait);
        searchOptions.format = json ? cli::OutputFormat::Json
                                    : (csv ? cli::OutputFormat::Csv : cli::OutputFormat::Table);
        return cli::RunSearch(context, searchOptions);
    }
    if (setAddress->parsed()) {
        request.wait = *cli::ParseWaitSeconds(setWait);
        return cli::RunSetAddress(context, request);
    }
    if (device->parsed()) {
        const cli::DeviceServices services{*host->registry, *host->profiles, *host->adapters,
                                           *host->shell,    *host->files,    host->config};
        if (deviceInit->parsed()) {
            return cli::RunDeviceInit(services, initInterface, force, out, err);
        }
        return cli::RunDeviceShow(services, showJson, out);
    }
    if (responder->parsed()) {
        const platform::CStopRequests stopRequests(OnStopRequest);
        return cli::RunResponder(ResponderServices::FromHost(*host, sleeper), *host->eventLog,
                                 verbose, err, [] { return stopSignalled.load(); });
    }
    return cli::kExitUsage;
}
