// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/text_join.h"
#include "platform/adapter_table.h"
#include "platform/file_store.h"
#include "platform/host_config.h"
#include "platform/host_services.h"
#include "platform/network_shell.h"
#include "platform/profile_files.h"
#include "platform/registry.h"

namespace korvane::cli {

// What `device init` and `device show` need of the host.
struct DeviceServices {
    platform::IRegistry& registry;
    platform::IProfileFiles& profiles;
    platform::IAdapterTable& adapters;
    platform::INetworkShell& shell;
    platform::IFileStore& files;
    platform::HostConfig host;  // where drive paths and the registry file lie
};

inline DeviceServices DeviceServicesOf(const platform::HostServices& host) {
    return {*host.registry, *host.profiles, *host.adapters, *host.shell, *host.files, host.config};
}

inline void Print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

// The adapters' names for a message about one that is not there.
inline std::string AdapterNames(const Result<std::vector<platform::AdapterRecord>>& table) {
    if (!table) return "the adapter table could not be read";
    if (table->empty()) return "adapters: none";
    return "adapters: " +
           Join(*table, ", ", [](const platform::AdapterRecord& r) { return r.adapterName; });
}

}  // namespace korvane::cli
