// SPDX-License-Identifier: MIT
#pragma once
// korvanectl service: the responder as a service of the system's service control manager.

#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "platform/event_sink.h"
#include "platform/service_manager.h"
#include "responder/responder.h"

namespace korvane::cli {

inline constexpr char kServiceName[] = "QuenlowService";

enum class ServiceAction { Install, Uninstall, Start, Stop, Status, Run };

// The service as `service install` registers it; `trace`, when not empty, is handed on to
// `service run`.
platform::ServiceDefinition QuenlowService(const std::string& trace);

// One `service` command. `responder` is the body of `service run`. Prints what was done on
// `out`; a failure is exit code 1 with the reason on `err`.
int RunServiceCommand(platform::IServiceManager& manager, ServiceAction action,
                      const std::string& trace, std::FILE* out, std::FILE* err,
                      const platform::ServiceBody& responder);

// The body of `service run`: the responder of `korvanectl responder`, with its events in
// `eventLog` and, with `trace`, appended to that file too. A start that fails writes an error
// event that says why and makes the service's exit code 1.
int RunResponderAsService(const ResponderServices& services, platform::IEventSink& eventLog,
                          const std::string& trace, const std::function<bool()>& stopRequested);

// `service` and its actions, where the host has a service control manager that korvanectl
// serves (KORVANE_SERVICE_COMMAND); it runs with the host's services.
AddedCommand AddServiceCommand(CLI::App& program, ContextOptions& shared);

}  // namespace korvane::cli
