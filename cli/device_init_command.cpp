// SPDX-License-Identifier: MIT
#include "cli/device_init_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/utf.h"
#include "cli/command_context.h"
#include "device/device_files.h"
#include "netconfig/net_adapter.h"

namespace korvane::cli {
namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// What a path of the layout holds now, against what init would write there.
enum class Present {
    Missing,
    Same,      // exactly what init writes: what an earlier run, maybe killed part-way, wrote
    Other,     // other contents, or ones that cannot be read
    NotAFile,  // a folder or anything else but a regular file: never replaced
};

constexpr char kKeptNote[] = " (already as init writes it)\n";

Present Examine(platform::IFileStore& store, const LayoutFile& file) {
    switch (store.Kind(file.hostPath)) {
        case platform::FileKind::Missing:
            return Present::Missing;
        case platform::FileKind::Other:
            return Present::NotAFile;
        case platform::FileKind::Regular:
            break;
    }
    // One byte more than init's text tells a longer file from it.
    const Result<std::string> bytes = store.ReadWholeFile(file.hostPath, file.text.size() + 1);
    return bytes && *bytes == file.text ? Present::Same : Present::Other;
}

std::string InstallPathName(platform::RegistryView view) {
    return "installPath of " + CDeviceFiles::ResponderKeyText() + " (" +
           platform::RegistryViewText(view) + ")";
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
    CDeviceFiles files(services.profiles, services.registry);
    bool refused = false;
    // Where the system keeps the registry, its value stands where the registry file would.
    std::optional<Present> value;
    if (registryFile.empty()) {
        value = Present::Missing;
        const Result<ConfigLocation> location = files.LocateConfig();
        if (location && location->installPathRead) {
            if (Utf16ToUtf8(location->installPath) != paths.installPath) {
                value = Present::Other;
                if (!force) {
                    fail(InstallPathName(location->view) + " exists (--force replaces it)");
                    refused = true;
                }
            } else if (location->view == platform::RegistryView::Bits64) {
                value = Present::Same;
            }
            // The same path in the 32-bit view only is written to the 64-bit one too, which
            // changes nothing in force.
        }
    }
    std::vector<Present> found;
    for (const LayoutFile& file : layout) {
        found.push_back(Examine(services.files, file));
        if (found.back() == Present::NotAFile) {
            fail(file.hostPath + " is not a regular file");
            refused = true;
        } else if (found.back() == Present::Other && !force) {
            fail(file.hostPath + " exists (--force replaces it)");
            refused = true;
        }
    }
    if (refused) return fail("nothing written");
    if (value) {
        if (*value == Present::Same && !force) {
            Print(out, "kept " + InstallPathName(platform::RegistryView::Bits64) + kKeptNote);
        } else {
            if (const Outcome written = files.WriteInstallPath(paths); !written) {
                return fail("cannot write " + InstallPathName(platform::RegistryView::Bits64) +
                            ": " + written.reason());
            }
            Print(out, "wrote " + InstallPathName(platform::RegistryView::Bits64) + "\n");
        }
    }
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const LayoutFile& file = layout[i];
        if (found[i] == Present::Same && !force) {
            // A run killed after this file was put in place may have left its temporary file.
            if (const Outcome removed = services.files.RemoveLeftover(file.hostPath); !removed) {
                return fail("cannot remove what a killed write left: " + removed.reason());
            }
            Print(out, "kept " + file.hostPath + kKeptNote);
            continue;
        }
        // The registry holds other keys too (connection names, other software's): an existing
        // one only gets its value set, in place.
        if (file.hostPath == registryFile && found[i] != Present::Missing) {
            if (const Outcome written = files.WriteInstallPath(paths); !written) {
                return fail("cannot write " + written.reason());  // it names the file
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

AddedCommand AddDeviceInitCommand(CLI::App& device, ContextOptions& shared) {
    struct Values {
        std::string interfaceName;
        bool force = false;
    };
    const auto values = std::make_shared<Values>();
    auto* init = device.add_subcommand(
        "init", "Write a device layout that answers on one interface; changes no network setting");
    init->footer("Example:\n  korvanectl device init --interface eth0 --root /srv/device1");
    init->add_option("--interface", values->interfaceName, "The interface the device serves")
        ->type_name("NAME")
        ->required();
    AddDeviceRootOption(*init, shared);
    init->add_flag("--force", values->force, "Replace files that exist");
    return {init, [values](const CommandNeeds& needs, CommandContext& context) {
                return RunDeviceInit(DeviceServicesOf(*needs.host), values->interfaceName,
                                     values->force, context.out, context.err);
            }};
}

}  // namespace korvane::cli
