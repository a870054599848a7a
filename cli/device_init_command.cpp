// SPDX-License-Identifier: MIT
#include "cli/device_init_command.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/utf.h"
#include "cli/command_context.h"
#include "device/device_files.h"
#include "netconfig/net_adapter.h"

namespace korvane::cli {
namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

int RunDeviceInit(const DeviceServices& services, const std::string& interfaceName, bool force,
                  std::FILE* out, std::FILE* err) {
    const auto fail = [err](const std::string& message) {
        Print(err, "korvanectl: " + message + "\n");
        return kExitFailure;
    };
    const auto table = services.adapters.QueryAdapters();
    const auto record =
        table ? std::find_if(table->begin(), table->end(),
                             [&](const auto& r) { return r.adapterName == interfaceName; })
              : std::vector<platform::AdapterRecord>::const_iterator{};
    if (!table || record == table->end()) {
        return fail("no interface " + interfaceName + " (" + AdapterNames(table) + ")");
    }
    if (record->ipAddress == "0.0.0.0") {
        return fail("interface " + interfaceName + " has no IPv4 address");
    }
    // The responder serves the first adapter whose name occurs in netIds.
    CNetAdapter adapter(services.adapters);
    const std::u16string netIds = Utf8ToUtf16(interfaceName);
    const platform::AdapterRecord* first = adapter.FindMatchedAdapter(netIds);
    if (first == nullptr || first->adapterName != interfaceName) {
        return fail("netIds " + interfaceName + " would serve adapter " +
                    (first ? first->adapterName : std::string("none")));
    }
    AdapterSettings settings;
    if (!adapter.GetAdapterSettings(netIds, settings)) {
        return fail("the settings of " + interfaceName + " could not be read");
    }
    const DeviceLayoutPaths paths;
    const std::string registryFile = platform::RegistryFilePath(services.host);
    const std::vector<LayoutFile> layout =
        CDeviceFiles::Layout(services.host, paths, interfaceName, settings);
    bool refused = false;
    for (const LayoutFile& file : layout) {
        const platform::FileKind kind = services.files.Kind(file.hostPath);
        if (kind == platform::FileKind::Other) {
            fail(file.hostPath + " is not a regular file");
            refused = true;
        } else if (kind == platform::FileKind::Regular && !force) {
            fail(file.hostPath + " exists (--force replaces it)");
            refused = true;
        }
    }
    if (refused) return fail("nothing written");
    CDeviceFiles files(services.profiles, services.registry);
    for (const LayoutFile& file : layout) {
        // The registry holds other keys too (connection names, other software's): an existing
        // one only gets its value set, in place.
        if (file.hostPath == registryFile &&
            services.files.Kind(file.hostPath) == platform::FileKind::Regular) {
            if (!files.WriteInstallPath(registryFile, paths)) {
                return fail("cannot write " + file.hostPath);
            }
        } else {
            Outcome written = services.files.CreateFolders(FolderOf(file.hostPath));
            if (written) written = services.files.WriteWholeFile(file.hostPath, file.text, force);
            if (!written) return fail("cannot write " + written.reason());
        }
        Print(out, "wrote " + file.hostPath + "\n");
    }
    return kExitOk;
}

}  // namespace korvane::cli
