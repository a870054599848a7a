// SPDX-License-Identifier: MIT
// korvanectl: the manager's search and address change from a shell, and the device service.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli_app.h"
#include "common/quenlow_global.h"
#include "common/steady_sleeper.h"
#include "platform/console.h"
#include "platform/host_services.h"
#include "platform/user_language.h"

int main(int argc, char** argv) {
    using namespace korvane;
    platform::HostConfig config =
        platform::HostConfigFrom([](const char* name) { return std::getenv(name); });
    // UTF-8 like everything the commands handle, on Windows too.
    const std::vector<std::string> arguments = platform::Utf8Arguments(argc, argv);
    // Every command writes UTF-8; a Windows console shows it only as UTF-16.
    const platform::CConsoleText consoleOut(stdout);
    const platform::CConsoleText consoleErr(stderr);
    std::FILE* const out = consoleOut.Stream();
    std::FILE* const err = consoleErr.Stream();

    cli::CliCall call = cli::BuildCli(arguments, out, err);
    if (call.exitCode) return *call.exitCode;

    if (!call.deviceRoot.empty()) config.deviceRoot = call.deviceRoot;
    const auto host = platform::CreateHostServices(config);
    CQuenlowGlobal::SetEventSink(host->eventLog.get());
    CSteadySleeper sleeper;
    cli::CommandContext context{
        *host->sockets,
        sleeper,
        out,
        err,
        call.verbose,
        std::move(call.interfaces),
        {},
        consoleErr.IsTerminal(),
        host->appendFiles.get(),
        platform::UserPlaceFrom([](const char* name) { return std::getenv(name); })};
    // KORVANE_LANG first, then Windows' user UI language; where the system has none, the
    // original texts.
    const char* forced = std::getenv("KORVANE_LANG");
    context.language = ChooseUiLanguage(forced, platform::UserUiLanguage().value_or("zh"));
    return call.run(*host, context);
}
