// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/outcome.h"

namespace korvane::platform {

// How a service is registered: it starts with the system and runs this program with
// `arguments` (after the program's own quoted path).
struct ServiceDefinition {
    std::string name;
    std::string displayName;
    std::string description;
    std::string arguments;
    // The event source registered with it, under the same name, whose texts are in this
    // program's message table.
    bool eventSource = true;
};

struct ServiceStatus {
    std::string state;      // "running", "stopped", "start pending", ...
    std::string startType;  // "automatic", "manual", "disabled", ...
    std::string command;    // the command line the manager starts
    // The code of the last stop: 0, or the program's own code of a failed start.
    unsigned long exitCode = 0;
};

// What the body of a service run is given: whether the manager asked it to stop (stop or
// shutdown). The service counts as running from the body's first question on, so a body asks
// only once what it serves has started; one that returns without asking failed to start.
using ServiceBody = std::function<int(const std::function<bool()>& stopRequested)>;

// The system's service control manager.
class IServiceManager {
public:
    virtual ~IServiceManager() = default;
    // Registers the service with automatic start and restarts after a failure; a service of
    // that name is reconfigured to this definition.
    virtual Outcome Install(const ServiceDefinition& service) = 0;
    // Stops the service when it runs, then removes it and its event source.
    virtual Outcome Uninstall(const std::string& name) = 0;
    // Each waits until the service runs, or has stopped, or the manager's time is over.
    virtual Outcome Start(const std::string& name) = 0;
    virtual Outcome Stop(const std::string& name) = 0;
    virtual Result<ServiceStatus> Status(const std::string& name) = 0;
    // Runs `body` as the service `name` when the manager started this process: returns once
    // the body returned and the service is reported stopped with its exit code. Fails at once
    // when this process was not started by the manager.
    virtual Outcome Run(const std::string& name, const ServiceBody& body) = 0;
};

// This host's manager; null where the system has none that this program serves.
std::unique_ptr<IServiceManager> CreateServiceManager();

}  // namespace korvane::platform
