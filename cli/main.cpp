// SPDX-License-Identifier: MIT
// korvanectl: the manager's search and address change from a shell, and the device service.
#include <CLI/CLI.hpp>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/device_command.h"
#include "cli/responder_command.h"
#include "cli/search_command.h"
#include "common/quenlow_global.h"
#include "common/steady_sleeper.h"
#include "common/version.h"
#include "platform/host_services.h"
#include "platform/windows_path.h"

namespace {

std::chrono::milliseconds ToMilliseconds(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) { stopSignalled.store(true); }

}  // namespace

int main(int argc, char** argv) {
    using namespace korvane;
    CLI::App app{
        "korvanectl: find encoder boxes on the local segment and change their IPv4 "
        "settings"};
    app.set_version_flag("--version", std::string("korvanectl ") + kVersionText);
    app.require_subcommand(1);
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose,
                 "Print the bound port, the interfaces used and other details on stderr");

    double searchWait = 3.0;
    bool json = false;
    bool csv = false;
    auto* search = app.add_subcommand("search",
                                      "Broadcast one search and list every device "
                                      "that answers");
    search->add_option("--wait", searchWait, "Seconds to collect replies")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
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
    auto* jsonFlag = search->add_flag("--json", json, "Print a JSON array");
    search->add_flag("--csv", csv, "Print CSV")->excludes(jsonFlag);

    cli::SetAddressRequest request;
    double setWait = 0.0;
    auto* setAddress = app.add_subcommand(
        "set-address", "Broadcast one SetAddress to the device with the given MAC text");
    setAddress->add_option("--mac", request.mac, "MAC text as a search lists it")->required();
    setAddress->add_option("--ip", request.ip, "New IPv4 address")->required();
    setAddress->add_option("--mask", request.mask, "New subnet mask")->required();
    setAddress->add_option("--gateway", request.gateway, "New default gateway")->required();
    setAddress->add_option("--dns", request.dns, "New DNS server")->required();
    setAddress
        ->add_option("--wait", setWait, "Seconds to wait for the device's AddressApplied notice")
        ->check(CLI::NonNegativeNumber);
    addInterfaceOption(setAddress);

    auto* responder = app.add_subcommand(
        "responder", "Run the device service in the foreground until SIGINT or SIGTERM");
    responder->add_flag("-v,--verbose", verbose, "Also print every event on stderr");

    auto* device = app.add_subcommand("device", "Lay out or check this machine's device files");
    device->require_subcommand(1);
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
    deviceInit->add_option("--interface", initInterface, "The interface the device serves")
        ->type_name("NAME")
        ->required();
    addRootOption(deviceInit);
    deviceInit->add_flag("--force", force, "Replace files that exist");
    bool showJson = false;
    auto* deviceShow = device->add_subcommand(
        "show", "Tell what the responder would use and what keeps it from answering (exit code 1)");
    addRootOption(deviceShow);
    deviceShow->add_flag("--json", showJson, "Print a JSON object");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? cli::kExitOk : cli::kExitUsage;
    }

    const auto host = platform::CreateHostServices();
    CQuenlowGlobal::SetEventSink(host->eventLog.get());
    CSteadySleeper sleeper;
    cli::CommandContext context{*host->sockets, sleeper, stdout, stderr, verbose, interfaces, {}};

    if (search->parsed()) {
        const auto format = json ? cli::OutputFormat::Json
                                 : (csv ? cli::OutputFormat::Csv : cli::OutputFormat::Table);
        return cli::RunSearch(context, ToMilliseconds(searchWait), format);
    }
    if (setAddress->parsed()) {
        request.wait = ToMilliseconds(setWait);
        return cli::RunSetAddress(context, request);
    }
    if (device->parsed()) {
        if (!deviceRoot.empty()) platform::SetDeviceRoot(deviceRoot);
        const cli::DeviceServices services{*host->registry, *host->profiles,
                                           *host->adapters, *host->shell,
                                           *host->files,    platform::RegistryFilePath()};
        if (deviceInit->parsed()) {
            return cli::RunDeviceInit(services, initInterface, force, stdout, stderr);
        }
        return cli::RunDeviceShow(services, showJson, stdout);
    }
    if (responder->parsed()) {
        std::signal(SIGINT, OnStopSignal);
        std::signal(SIGTERM, OnStopSignal);
        return cli::RunResponder(ResponderServices::FromHost(*host, sleeper), *host->eventLog,
                                 verbose, stderr, [] { return stopSignalled.load(); });
    }
    return cli::kExitUsage;
}
