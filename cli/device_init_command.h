// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>

#include "cli/command_line.h"
#include "cli/device_services.h"

namespace korvane::cli {

// Writes the layout for `interfaceName`, each path on `out`; nothing when a file exists
// (unless `force`) or the interface has no IPv4 address.
int RunDeviceInit(const DeviceServices& services, const std::string& interfaceName, bool force,
                  std::FILE* out, std::FILE* err);

// `device init` below `device`; it runs with the host's services.
AddedCommand AddDeviceInitCommand(CLI::App& device, ContextOptions& shared);

}  // namespace korvane::cli
