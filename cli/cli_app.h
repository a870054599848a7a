// SPDX-License-Identifier: MIT
#pragma once
// korvanectl's command line: the program's flags, its table of commands (each adds its own
// options), the help and the usage messages.

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_context.h"
#include "platform/host_services.h"

namespace korvane::cli {

// What a command line asks for, checked. Either it is answered already (help, the version,
// a usage error: `exitCode`), or `run` is the command, to run once the host is built.
struct CliCall {
    std::optional<int> exitCode;
    bool verbose = false;
    std::vector<std::string> interfaces;  // --interface, for the context
    std::string deviceRoot;               // device init/show --root; empty: as the host is told
    std::function<int(platform::HostServices& host, CommandContext& context)> run;
};

// `arguments`: the program's name, then its arguments, in UTF-8. Help goes to `out`, what
// korvanectl itself says of a command line it does not take to `err`.
CliCall BuildCli(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

}  // namespace korvane::cli
