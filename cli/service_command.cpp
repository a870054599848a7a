// SPDX-License-Identifier: MIT
#include "cli/service_command.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "base/utf.h"
#include "cli/command_context.h"
#include "cli/responder_command.h"

namespace korvane::cli {
namespace {

// Carries out the service commands through a service manager and supplies the responder's run as a
// service. RunServiceCommand turns an action into one manager call, prints success on its output
// and sends a failure through Failed. RunResponderAsService runs the responder to its end and then
// writes one closing event, typed with one of these two constants. The same service name is used
// for installing, for control and as the event source, so these stay in step.
constexpr std::uint16_t kErrorEvent = 1;
constexpr std::uint16_t kInformationEvent = 4;

// The switch has no default, so a compiler that checks enumerators can point here when an action
// is added. The return after it serves values outside the enumeration.
const char* ActionName(ServiceAction action) {
    switch (action) {
        case ServiceAction::Install:
            return "install";
        case ServiceAction::Uninstall:
            return "uninstall";
        case ServiceAction::Start:
            return "start";
        case ServiceAction::Stop:
            return "stop";
        case ServiceAction::Status:
            return "status";
        case ServiceAction::Run:
            return "run";
    }
    return "";
}

// Hands back the exit code so that a caller can report and leave in one statement. The stream must
// be open, as it is written to without a test.
int Failed(std::FILE* err, ServiceAction action, const std::string& reason) {
    std::fprintf(err, "korvanectl: service %s: %s\n", ActionName(action), reason.c_str());
    return kExitFailure;
}

}  // namespace

platform::ServiceDefinition QuenlowService(const std::string& trace) {
    platform::ServiceDefinition service;
    service.name = kServiceName;
    service.displayName = "korvane device responder (QuenlowService)";
    service.description =
        "Answers korvane searches on the local segment, reconfigures this machine's network and "
        "restarts the machine when a manager asks it to.";
    service.arguments = "service run";
    if (!trace.empty()) service.arguments += " --trace \"" + trace + "\"";
    return service;
}

// The trace path matters only to Install, which stores it in the service's arguments, and the
// responder body only to Run.
int RunServiceCommand(platform::IServiceManager& manager, ServiceAction action,
                      const std::string& trace, std::FILE* out, std::FILE* err,
                      const platform::ServiceBody& responder) {
    // Status does not assign this, so a status that was read ends in kExitOk through this initial
    // value.
    Outcome outcome = Outcome::Done();
    switch (action) {
        case ServiceAction::Install:
            outcome = manager.Install(QuenlowService(trace));
            if (outcome) {
                std::fprintf(out,
                             "%s installed: starts with the system; \"korvanectl service start\" "
                             "starts it now\n",
                             kServiceName);
            }
            break;
        case ServiceAction::Uninstall:
            outcome = manager.Uninstall(kServiceName);
            if (outcome) std::fprintf(out, "%s stopped and removed\n", kServiceName);
            break;
        case ServiceAction::Start:
            outcome = manager.Start(kServiceName);
            if (outcome) std::fprintf(out, "%s running\n", kServiceName);
            break;
        case ServiceAction::Stop:
            outcome = manager.Stop(kServiceName);
            if (outcome) std::fprintf(out, "%s stopped\n", kServiceName);
            break;
        case ServiceAction::Status: {
            const Result<platform::ServiceStatus> status = manager.Status(kServiceName);
            // Leaves before the result is dereferenced below, since a failed one holds a reason
            // and no status.
            if (!status) return Failed(err, action, status.reason());
            std::fprintf(out, "%s: %s\nstart: %s\ncommand: %s\n", kServiceName,
                         status->state.c_str(), status->startType.c_str(), status->command.c_str());
            // The code is shown only for a stopped service that ended with a non-zero one;
            // otherwise the three lines above are the whole answer.
            if (status->state == "stopped" && status->exitCode != 0) {
                std::fprintf(out, "last exit code: %lu (the event log says why)\n",
                             status->exitCode);
            }
            break;
        }
        case ServiceAction::Run:
            outcome = manager.Run(kServiceName, responder);
            break;
    }
    return outcome ? kExitOk : Failed(err, action, outcome.reason());
}

int RunResponderAsService(const ResponderServices& services, platform::IEventSink& eventLog,
                          const std::string& trace, const std::function<bool()>& stopRequested) {
    std::FILE* traceFile = trace.empty() ? nullptr : std::fopen(trace.c_str(), "ab");
    std::u16string failure;
    const int code = RunResponder(services, eventLog, traceFile != nullptr, traceFile,
                                  stopRequested, std::chrono::milliseconds(200), &failure);
    const std::u16string source = Utf8ToUtf16(kServiceName);
    if (code != kExitOk) {
        const std::u16string reason = u"the responder did not start (" + failure + u")";
        eventLog.WriteEvent(source, kErrorEvent, reason);
    } else {
        // The stop's own trace: the responder is gone, in order.
        const std::u16string stopped = u"service stopped";
        eventLog.WriteEvent(source, kInformationEvent, stopped);
        if (traceFile != nullptr) {
            std::fprintf(traceFile, "%s: %s\n", kServiceName, Utf16ToUtf8(stopped).c_str());
        }
    }
    if (traceFile != nullptr) std::fclose(traceFile);
    return code;
}

#ifdef KORVANE_SERVICE_COMMAND
AddedCommand AddServiceCommand(CLI::App& program, ContextOptions&) {
    struct Values {
        ServiceAction action = ServiceAction::Install;
        std::string trace;
    };
    const auto values = std::make_shared<Values>();
    auto* service = program.add_subcommand(
        "service",
        "Run the responder as the Windows service QuenlowService: it starts with the system, "
        "answers searches, reconfigures this machine's network and restarts it when asked");
    service->require_subcommand(1);
    service->footer(
        "Run as an administrator, after \"korvanectl device init\". The service runs\n"
        "\"korvanectl service run\" with the responder's files, traces and start failures;\n"
        "its events are in the event log (Application, source QuenlowService).\n\n"
        "Examples:\n"
        "  korvanectl service install\n"
        "  korvanectl service start\n"
        "  korvanectl service status");
    const std::pair<ServiceAction, const char*> actions[] = {
        {ServiceAction::Install,
         "Register QuenlowService (automatic start, restarted after a failure) and "
         "its event source"},
        {ServiceAction::Uninstall, "Stop QuenlowService and remove it and its event source"},
        {ServiceAction::Start, "Start QuenlowService and wait until it runs"},
        {ServiceAction::Stop, "Stop QuenlowService and wait until it stopped"},
        {ServiceAction::Status,
         "Print whether QuenlowService runs, how it starts and its command line"},
        {ServiceAction::Run,
         "What the service control manager starts: the responder as the service"},
    };
    for (const auto& [action, help] : actions) {
        auto* command = service->add_subcommand(ActionName(action), help);
        // The help has always listed these under CLI11's own heading, not "Commands".
        command->group("Subcommands");
        if (action == ServiceAction::Install || action == ServiceAction::Run) {
            command
                ->add_option("--trace", values->trace,
                             "Also append every event to this file, as responder --verbose "
                             "prints them")
                ->type_name("FILE");
        }
        command->callback([values, action = action] { values->action = action; });
    }
    return {service, [values](const CommandNeeds& needs, CommandContext& context) {
                const std::unique_ptr<platform::IServiceManager> manager =
                    platform::CreateServiceManager();
                if (!manager) {
                    std::fprintf(context.err,
                                 "korvanectl: service: not available on this system\n");
                    return kExitFailure;
                }
                platform::HostServices& host = *needs.host;
                const std::string& trace = values->trace;
                return RunServiceCommand(*manager, values->action, trace, context.out, context.err,
                                         [&](const std::function<bool()>& stopRequested) {
                                             return RunResponderAsService(
                                                 ResponderServices::FromHost(host, context.sleeper),
                                                 *host.eventLog, trace, stopRequested);
                                         });
            }};
}
#endif

}  // namespace korvane::cli
