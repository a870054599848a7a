// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/device_services.h"
#include "device/device_files.h"
#include "netconfig/net_adapter.h"

namespace korvane::cli {

struct ReportedFile {
    std::string systemPath;  // as the configuration names it; "" for the registry
    std::string hostPath;
    platform::FileKind kind = platform::FileKind::Missing;
};

struct ReportedAdapter {
    std::string name;
    AdapterSettings settings;
};

// What a responder started now would use, and what keeps it from answering or applying.
struct DeviceReport {
    ReportedFile registry;
    bool keyOpened = false;
    bool installPathRead = false;
    std::string installPath;
    // The registry view the key was read in ("64-bit view"); "" where the registry is a file.
    std::string registryView;
    ReportedFile config;
    std::vector<ServiceEntry> values;  // section "service", key by key
    ReportedFile deviceSettings;
    std::string section;  // "" when none matches
    std::string sectionReason;
    bool adapterFound = false;
    ReportedAdapter adapter;
    ReportedFile encoder;
    ReportedFile encoderDInf;  // only when ipsvr is 1
    bool usesEncoderDInf = false;
    std::vector<std::string> notes;
    std::vector<std::string> problems;
    bool resolved = false;  // false: the responder would stop before reading its configuration
};

DeviceReport InspectDevice(const DeviceServices& services);

// Prints the report; kExitOk when the device would answer, kExitFailure otherwise.
int RunDeviceShow(const DeviceServices& services, bool json, std::FILE* out);

// `device show` below `device`; it runs with the host's services.
AddedCommand AddDeviceShowCommand(CLI::App& device, ContextOptions& shared);

}  // namespace korvane::cli
