// SPDX-License-Identifier: MIT
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <memory>
#include <sstream>

#include "base/display_width.h"
#include "base/text_join.h"
#include "cli/apply_command.h"
#include "cli/command_line.h"
#include "cli/device_init_command.h"
#include "cli/device_show_command.h"
#include "cli/output.h"
#include "cli/plan_command.h"
#include "cli/relay_command.h"
#include "cli/responder_command.h"
#include "cli/search_command.h"
#include "cli/service_command.h"
#include "cli/set_address_command.h"
#include "cli/watch_command.h"
#include "common/version.h"
#include "platform/console.h"

namespace korvane::cli {
namespace {

// OnStopRequest sets this and the stop callbacks of apply, watch, relay and responder poll it.
// Nothing sets it back to false, so one stop request lasts for the rest of the process.
std::atomic<bool> stopSignalled{false};
// A signal handler may touch an atomic only if it is lock-free: a hidden lock could already be
// held by the very thread the signal interrupted. The build fails here on a platform where that
// does not hold.
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopRequest() { stopSignalled.store(true); }

// Help whose descriptions are broken between words, so that no line is wider than a terminal.
class CScreenFormatter final : public CLI::Formatter {
public:
    std::string make_description(const CLI::App* app) const override {
        return Broken(CLI::Formatter::make_description(app), kScreenColumns);
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        return Broken(CLI::Formatter::make_option_desc(option), DescriptionColumns());
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::stringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true),
                                 Broken(sub->get_description(), DescriptionColumns()),
                                 get_column_width());
        return out.str();
    }

    // Prose paragraphs flowed again within the screen; an example command too long for it
    // goes on in a line of its own after a backslash, as a shell takes it.
    std::string make_footer(const CLI::App* app) const override {
        const std::string footer = CLI::Formatter::make_footer(app);
        std::string out, paragraph;
        const auto flow = [&] {
            if (!paragraph.empty()) out += Wrapped("", {paragraph}, 0, " ", kScreenColumns);
            paragraph.clear();
        };
        std::size_t at = 0;
        while (at < footer.size()) {
            std::size_t end = footer.find('\n', at);
            if (end == std::string::npos) end = footer.size();
            const std::string line = footer.substr(at, end - at);
            at = end + 1;
            if (line.empty() || line[0] == ' ' || line.back() == ':') {
                flow();
                out += line.rfind("  korvanectl ", 0) == 0 ? ExampleLines(line) : line + '\n';
            } else {
                paragraph += (paragraph.empty() ? "" : " ") + line;
            }
        }
        flow();
        if (!out.empty() && footer.back() != '\n') out.pop_back();
        return out;
    }

private:
    static std::string ExampleLines(const std::string& command) {
        constexpr std::size_t kGoOn = 6;
        std::string out;
        std::string rest = command;
        while (DisplayWidth(rest) > kScreenColumns) {
            // Before an option where one is near the end, so that it stays with its value.
            std::size_t cut = rest.rfind(" --", kScreenColumns - 2);
            if (cut == std::string::npos || cut <= kScreenColumns / 2) {
                cut = rest.rfind(' ', kScreenColumns - 2);
            }
            if (cut == std::string::npos || cut <= kGoOn) break;
            out += rest.substr(0, cut) + " \\\n";
            rest = std::string(kGoOn, ' ') + rest.substr(cut + 1);
        }
        return out + rest + '\n';
    }
    std::size_t DescriptionColumns() const { return kScreenColumns - get_column_width(); }
    // Each line of `text` within `columns`; CLI11 indents what follows a line break.
    static std::string Broken(const std::string& text, std::size_t columns) {
        std::string out;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            std::string lines = Wrapped("", {text.substr(at, end - at)}, 0, " ", columns);
            lines.pop_back();  // Wrapped ends each line; the text's own end says whether it ends
            out += lines + (end < text.size() ? "\n" : "");
            at = end + 1;
        }
        return out;
    }
};

constexpr char kFooter[] = R"(Exit codes:
  0  done; a search that no device answers is done too
  1  failure: no manager port could be bound, a request could not be sent,
     set-address --wait: the change refused by the device or a relay,
     apply: a plan not understood, a row refused, not found or not sent,
     plan: too few free addresses, a MAC of --from that did not answer
  2  usage: an unknown command or option, a value that is not understood
  3  timed out: set-address --wait without the notice or the new settings,
     search --count with fewer devices, apply: a device not verified in time
  130  interrupted: Ctrl+C ended search, set-address --wait, apply or watch

Environment:
  KORVANE_ROOT         the device's files, read by responder and device
                       (default /var/lib/korvane)
  KORVANE_RESOLV_CONF  the resolver file the responder reports and edits
                       (default /etc/resolv.conf)
  XDG_STATE_HOME       apply and set-address keep their change log in
                       korvane/changes.jsonl below it (default ~/.local/state)

Examples:
  korvanectl search --json --wait 5
  korvanectl set-address --mac 02:88:ab:00:00:03 --ip 10.88.1.30/24 --gateway 10.88.1.1 --dns 10.88.1.1
  korvanectl search --csv > plan.csv; korvanectl apply plan.csv
  korvanectl plan --only 192.168.1.108 --range 10.88.3.1-10.88.3.60/24 --gateway 10.88.3.254 | korvanectl apply -
  korvanectl watch --json
  korvanectl responder
  korvanectl relay --allow 10.20.0.0/16
  korvanectl device init --interface eth0
  korvanectl device show
  korvanectl help set-address)";

// Runs the one of `commands` that was parsed.
CommandRun ChosenOf(const std::vector<AddedCommand>& commands) {
    const auto chosen = std::make_shared<CommandRun>();
    for (const AddedCommand& command : commands) {
        command.command->callback([chosen, run = command.run] { *chosen = run; });
    }
    return [chosen](const CommandNeeds& needs, CommandContext& context) {
        return (*chosen)(needs, context);
    };
}

AddedCommand AddDeviceCommand(CLI::App& program, ContextOptions& shared) {
    auto* device = program.add_subcommand("device", "Lay out or check this machine's device files");
    device->require_subcommand(1);
    device->footer(
        "Examples:\n"
        "  korvanectl device init --interface eth0\n"
        "  korvanectl device show --json");
    return {device, ChosenOf({AddDeviceInitCommand(*device, shared),
                              AddDeviceShowCommand(*device, shared)})};
}

// What the program hands each command beyond its context.
struct CommandEntry {
    AddedCommand (*add)(CLI::App& program, ContextOptions& shared);
    bool host = false;        // the host's services
    bool stopSignal = false;  // runs until Ctrl+C, Ctrl+Break, SIGINT or SIGTERM
    bool deviceRoot = false;  // the host reads the device's files where --root says
};

// In the order that the help and the lists of commands tell them.
constexpr CommandEntry kCommandTable[] = {
    {.add = AddSearchCommand, .stopSignal = true},
    {.add = AddSetAddressCommand, .stopSignal = true},
    {.add = AddPlanCommand},
    {.add = AddApplyCommand, .stopSignal = true},
    {.add = AddWatchCommand, .stopSignal = true},
    {.add = AddResponderCommand, .host = true, .stopSignal = true},
    {.add = AddRelayCommand, .stopSignal = true},
// Only Windows has a service manager that korvanectl serves; Linux runs the responder as a
// systemd unit (korvane-responder.service).
#ifdef KORVANE_SERVICE_COMMAND
    {.add = AddServiceCommand, .host = true},
#endif
    {.add = AddDeviceCommand, .host = true, .deviceRoot = true},
};

const CLI::App* Subcommand(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() == name) return sub;
    }
    return nullptr;
}

// "init, show": the names of the commands below `app`.
std::string CommandNames(const CLI::App& app) {
    return Join(app.get_subcommands({}), ", ", [](const CLI::App* sub) { return sub->get_name(); });
}

// `help [COMMAND]` and a first word that is no command, which CLI11 would take for an
// argument; nullopt: for CLI11 to parse.
std::optional<int> HelpOrUnknownCommand(const CLI::App& app,
                                        const std::vector<std::string>& arguments,
                                        std::size_t commandAt, const std::string& commands,
                                        std::FILE* out, std::FILE* err) {
    if (commandAt >= arguments.size()) return std::nullopt;
    const std::string& command = arguments[commandAt];
    if (command == "help") {
        if (commandAt + 1 >= arguments.size()) {
            std::fputs(app.help().c_str(), out);
            return kExitOk;
        }
        const std::string& topic = arguments[commandAt + 1];
        if (const CLI::App* sub = Subcommand(app, topic)) {
            // "help device init": the command below it.
            std::string prefix = "korvanectl";
            for (std::size_t at = commandAt + 2; at < arguments.size(); ++at) {
                const CLI::App* below = Subcommand(*sub, arguments[at]);
                if (below == nullptr) break;
                prefix += " " + sub->get_name();
                sub = below;
            }
            std::fputs(sub->help(prefix).c_str(), out);
            return kExitOk;
        }
        std::fprintf(err, "korvanectl: help: '%s' is not a command; commands: %s\n", topic.c_str(),
                     commands.c_str());
        return kExitUsage;
    }
    if (Subcommand(app, command) == nullptr) {
        std::fprintf(err, "korvanectl: '%s' is not a command; commands: %s\n", command.c_str(),
                     commands.c_str());
        return kExitUsage;
    }
    return std::nullopt;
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
    app.formatter(std::make_shared<CScreenFormatter>());
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    // Which every command and the commands below it take on as they are added.
    app.group("Commands");
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("korvanectl: ") + e.what() + " (see korvanectl --help)\n";
    });
    ContextOptions shared;
    app.add_flag("-v,--verbose", shared.verbose,
                 "Print the bound port, the interfaces used and other details on stderr");
    const CommandEntry* chosen = nullptr;
    CommandRun run;
    for (const CommandEntry& entry : kCommandTable) {
        const AddedCommand added = entry.add(app, shared);
        added.command->callback([&chosen, &run, &entry, entryRun = added.run] {
            chosen = &entry;
            run = entryRun;
        });
    }
    const std::string commands = CommandNames(app) + ", help";

    CliCall call;
    // The command comes first after the program's own flags, none of which takes a value.
    std::size_t commandAt = 1;
    while (commandAt < arguments.size() && arguments[commandAt][0] == '-') ++commandAt;
    call.exitCode = HelpOrUnknownCommand(app, arguments, commandAt, commands, out, err);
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
                std::fprintf(err, "korvanectl: no command given; commands: %s\n", commands.c_str());
                call.exitCode = kExitUsage;
                return call;
            }
            for (const CLI::App* command : app.get_subcommands({})) {
                if (!command->parsed() || !command->get_subcommands().empty() ||
                    command->get_subcommands({}).empty()) {
                    continue;
                }
                std::fprintf(err, "korvanectl: %s: no command given; commands: %s\n",
                             command->get_name().c_str(), CommandNames(*command).c_str());
                call.exitCode = kExitUsage;
                return call;
            }
        }
        app.exit(e);
        call.exitCode = kExitUsage;
        return call;
    }
    if (chosen == nullptr) {
        call.exitCode = kExitUsage;
        return call;
    }

    call.verbose = shared.verbose;
    call.interfaces = shared.interfaces;
    if (chosen->deviceRoot) call.deviceRoot = shared.deviceRoot;
    call.run = [needsHost = chosen->host, stopSignal = chosen->stopSignal, run](
                   platform::HostServices& host, CommandContext& context) {
        CommandNeeds needs;
        if (needsHost) needs.host = &host;
        if (stopSignal) {
            needs.catchStop = [] {
                return std::make_unique<platform::CStopRequests>(OnStopRequest);
            };
            needs.stopRequested = [] { return stopSignalled.load(); };
        }
        return run(needs, context);
    };
    return call;
}

}  // namespace korvane::cli
