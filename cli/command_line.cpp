// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdint>

#include "cli/address_args.h"
#include "protocol/relay_envelope.h"

namespace korvane::cli {

std::string FillHelp(std::string help, const std::string& range, const std::string& value) {
    const auto fill = [&help](const std::string& mark, const std::string& text) {
        for (std::size_t at; (at = help.find(mark)) != std::string::npos;) {
            help.replace(at, mark.size(), text);
        }
    };
    fill("{range}", range);
    fill("{default}", value);
    return help;
}

CLI::Option* AddSecondsOption(CLI::App& command, const std::string& name,
                              std::chrono::milliseconds& value, const std::string& help,
                              int leastSeconds) {
    const std::string range =
        std::to_string(leastSeconds) + " to " + std::to_string(kMostWaitSeconds);
    // Plain seconds only: a wait of nan, inf or 1e308 would never end.
    const CLI::Validator check(
        [leastSeconds, range](std::string& text) {
            const auto wait = ParseWaitSeconds(text);
            if (wait && *wait >= std::chrono::seconds(leastSeconds)) return std::string();
            return "'" + text + "' is not a number of seconds from " + range;
        },
        "");
    return command
        .add_option_function<std::string>(
            name, [&value](const std::string& text) { value = *ParseWaitSeconds(text); },
            FillHelp(help, range, SecondsText(value)))
        ->type_name("SECONDS")
        ->check(check);
}

template <typename T>
CLI::Option* AddCountOption(CLI::App& command, const std::string& name, T& value,
                            const CountRange& range, const std::string& help) {
    const std::string most = std::to_string(range.most);
    const CLI::Validator check(
        [range, most](std::string& text) {
            const bool digits = !text.empty() && text.size() <= most.size() &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (digits && std::stoul(text) >= range.least && std::stoul(text) <= range.most) {
                return std::string();
            }
            return "'" + text + "' is not " + range.what + " from " + std::to_string(range.least) +
                   " to " + most;
        },
        "");
    // Decimal, as checked: CLI11 itself would read 010 as octal 8 and refuse 08.
    return command
        .add_option_function<std::string>(
            name, [&value](const std::string& text) { value = static_cast<T>(std::stoul(text)); },
            FillHelp(help, std::to_string(range.least) + " to " + most, std::to_string(value)))
        ->type_name("N")
        ->check(check);
}

template CLI::Option* AddCountOption(CLI::App&, const std::string&, std::size_t&, const CountRange&,
                                     const std::string&);
template CLI::Option* AddCountOption(CLI::App&, const std::string&, int&, const CountRange&,
                                     const std::string&);
template CLI::Option* AddCountOption(CLI::App&, const std::string&, std::uint16_t&,
                                     const CountRange&, const std::string&);

CLI::Option* AddInterfacesOption(CLI::App& command, ContextOptions& shared, const char* verb) {
    return command
        .add_option("--interface", shared.interfaces,
                    std::string(verb) +
                        " out of this interface only (repeatable); default: every up IPv4 "
                        "interface that can broadcast")
        ->type_name("NAME")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddRelayRouteOptions(CLI::App& command, RelayRoute& route) {
    auto* via =
        command
            .add_option("--via", route.via,
                        "Also send through the relay at HOST (an IPv4 address; port "
                        "default " +
                            std::to_string(kRelayPort) + ") on another segment (repeatable)")
            ->type_name("HOST[:PORT]")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_flag("--no-local", route.noLocal, "No local broadcast: through the relays only")
        ->needs(via);
}

void AddDeviceRootOption(CLI::App& command, ContextOptions& shared) {
    command
        .add_option("--root", shared.deviceRoot,
                    "Folder of the device's files instead of $KORVANE_ROOT "
                    "(default /var/lib/korvane)")
        ->type_name("DIR");
}

void AddManagerRouteOptions(CLI::App& command, ContextOptions& shared, RelayRoute& route) {
    AddInterfacesOption(command, shared, "Send");
    command.add_flag("-v,--verbose", shared.verbose,
                     "Also name the interfaces the request left on");
    AddRelayRouteOptions(command, route);
}

}  // namespace korvane::cli
