// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "netconfig/net_adapter.h"
#include "platform/adapter_table.h"
#include "platform/file_store.h"
#include "platform/host_config.h"
#include "platform/network_shell.h"
#include "platform/profile_files.h"
#include "platform/registry.h"

namespace korvane::cli {

// Where `device init` puts what it names; drive paths, so that the whole layout lives below
// the root and moves with it.
inline constexpr char kLayoutInstallPath[] = "C:\\korvane\\";
inline constexpr char kLayoutNetSetInf[] = "D:\\encoder\\NetSet.ini";
inline constexpr char kLayoutEncoderDInf[] = "D:\\encoder\\EncoderD.cfg";

struct DeviceServices {
    platform::IRegistry& registry;
    platform::IProfileFiles& profiles;
    platform::IAdapterTable& adapters;
    platform::INetworkShell& shell;
    platform::IFileStore& files;
    platform::HostConfig host;  // where drive paths and the registry file lie
};

struct LayoutFile {
    std::string hostPath;
    std::string text;
};

// The files of a device that serves `interfaceName` with its current `settings`.
std::vector<LayoutFile> DeviceLayout(const platform::HostConfig& host,
                                     const std::string& interfaceName,
                                     const AdapterSettings& settings);

// Writes the layout for `interfaceName`, each path on `out`; nothing when a file exists
// (unless `force`) or the interface has no IPv4 address.
int RunDeviceInit(const DeviceServices& services, const std::string& interfaceName, bool force,
                  std::FILE* out, std::FILE* err);

struct ReportedFile {
    std::string systemPath;  // as the configuration names it; "" for the registry
    std::string hostPath;
    platform::FileKind kind = platform::FileKind::Missing;
};

struct ReportedValue {
    std::string name;
    std::string value;
    bool isDefault = false;  // the key is absent, the responder's default applies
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
    ReportedFile config;
    std::vector<ReportedValue> values;  // "udpport", "netIds", "netSetInf", "encoderDInf", "ipsvr"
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

}  // namespace korvane::cli
