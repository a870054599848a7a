// SPDX-License-Identifier: MIT
#pragma once
// What every command's grammar is made of: how a command is handed to the program, and the
// options several commands share, each bound to its typed value with the default that the help
// tells taken from that value.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_context.h"
#include "cli/endpoint.h"
#include "platform/console.h"
#include "platform/host_services.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace korvane::cli {

// What the options give the program rather than the command: the context's part, the host's.
struct ContextOptions {
    bool verbose = false;
    std::vector<std::string> interfaces;  // --interface
    std::string deviceRoot;               // --root; empty: as the host is told
};

// What the program hands a command beyond its context; each only where the program's table of
// commands says that the command needs it, empty otherwise.
struct CommandNeeds {
    platform::HostServices* host = nullptr;
    // While what it returns lives, Ctrl+C, Ctrl+Break, SIGINT and SIGTERM ask to stop instead of
    // ending the program; `stopRequested` tells whether one did.
    std::function<std::unique_ptr<platform::CStopRequests>()> catchStop;
    std::function<bool()> stopRequested;
};

using CommandRun = std::function<int(const CommandNeeds& needs, CommandContext& context)>;

// A command as its grammar adds it to the program: its subcommand, and what runs once the
// command line is parsed into the options bound here.
struct AddedCommand {
    CLI::App* command = nullptr;
    CommandRun run;
};

// "{range}" and "{default}" in an option's help become its range and its value's text.
std::string FillHelp(std::string help, const std::string& range, const std::string& value);

// Plain decimal seconds from `leastSeconds` to kMostWaitSeconds, parsed into `value`.
CLI::Option* AddSecondsOption(CLI::App& command, const std::string& name,
                              std::chrono::milliseconds& value, const std::string& help,
                              int leastSeconds = 0);

// A whole number from `least` to `most`; `what` names it in the message that refuses one
// ("a number of devices").
struct CountRange {
    unsigned long least;
    unsigned long most;
    const char* what;
};
// `T`: std::size_t, int or std::uint16_t.
template <typename T>
CLI::Option* AddCountOption(CLI::App& command, const std::string& name, T& value,
                            const CountRange& range, const std::string& help);

// --interface NAME, repeatable; `verb` tells what leaves there ("Send").
CLI::Option* AddInterfacesOption(CLI::App& command, ContextOptions& shared, const char* verb);

// --via and --no-local, the same on every command that sends the manager's requests.
void AddRelayRouteOptions(CLI::App& command, RelayRoute& route);

// --root DIR, the device's files, for the device's commands.
void AddDeviceRootOption(CLI::App& command, ContextOptions& shared);

// What every command that sends the manager's requests takes after its own options: the
// interfaces, -v and the relays.
void AddManagerRouteOptions(CLI::App& command, ContextOptions& shared, RelayRoute& route);

}  // namespace korvane::cli
