// SPDX-License-Identifier: MIT
#include "cli/device_init_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <string_view>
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

// Compared as Windows compares adapter and connection names: ASCII letters without case.
bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The connection's name where it is not the adapter's own name (Linux), else "".
std::string OtherConnectionName(platform::INetworkShell& shell,
                                const platform::AdapterRecord& record) {
    const Result<std::string> name = shell.ConnectionName(record.adapterName);
    return name && *name != record.adapterName ? *name : std::string();
}

std::string MacText(const platform::AdapterRecord& record) {
    std::string text;
    char part[4];
    for (std::uint32_t i = 0; i < record.addressLength; ++i) {
        std::snprintf(part, sizeof part, i == 0 ? "%02x" : ":%02x", record.address[i]);
        text += part;
    }
    return text.empty() ? std::string("no MAC") : "MAC " + text;
}

// One line per adapter, with each name that --interface takes, for an administrator who knows
// the adapter by what the network control panel shows.
std::string AdapterList(const std::vector<platform::AdapterRecord>& table,
                        platform::INetworkShell& shell) {
    if (table.empty()) return " none\n";
    std::string lines = "\n";
    for (const platform::AdapterRecord& record : table) {
        const std::string connection = OtherConnectionName(shell, record);
        lines += "  " + (connection.empty() ? record.adapterName
                                            : "\"" + connection + "\" " + record.adapterName);
        lines += ", " + MacText(record) + ", ";
        lines += record.ipAddress == "0.0.0.0" ? std::string("no IPv4 address")
                                               : record.ipAddress + "/" + record.ipMask;
        if (!record.description.empty() && record.description != record.adapterName) {
            lines += " (" + record.description + ")";
        }
        lines += "\n";
    }
    return lines;
}

// The adapter that `name` names: the system's adapter name first, then the connection's name,
// then the description; null when none does, or more than one adapter has that name.
const platform::AdapterRecord* FindAdapter(const std::vector<platform::AdapterRecord>& table,
                                           platform::INetworkShell& shell,
                                           const std::string& name) {
    for (const auto& record : table) {
        if (record.adapterName == name) return &record;
    }
    using Key = std::string (*)(platform::INetworkShell&, const platform::AdapterRecord&);
    const Key keys[] = {
        // A Windows adapter's id, a GUID in braces, in either case; Linux names keep theirs.
        [](platform::INetworkShell&, const platform::AdapterRecord& r) {
            return r.adapterName.starts_with('{') ? r.adapterName : std::string();
        },
        OtherConnectionName,
        [](platform::INetworkShell&, const platform::AdapterRecord& r) { return r.description; },
    };
    for (const Key key : keys) {
        const platform::AdapterRecord* found = nullptr;
        int count = 0;
        for (const auto& record : table) {
            const std::string text = key(shell, record);
            if (!text.empty() && SameName(text, name)) {
                found = &record;
                ++count;
            }
        }
        if (count == 1) return found;
        if (count > 1) return nullptr;
    }
    return nullptr;
}

// Why the layout cannot be written where its drive paths stay drive paths (Windows) and the
// machine lacks a drive they name; "" when every drive is there. Folders are created, a drive
// cannot be, and the device's software reads its files on that drive only.
std::string MissingDrive(platform::IFileStore& store, const std::vector<LayoutFile>& layout) {
    std::string drive;
    std::string named;
    for (const LayoutFile& file : layout) {
        const std::string& path = file.hostPath;
        const bool drivePath = path.size() > 2 && path[1] == ':' && path[2] == '\\' &&
                               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
        if (!drivePath || (!drive.empty() && path.compare(0, 2, drive) != 0)) continue;
        if (drive.empty()) {
            if (store.Kind(path.substr(0, 3)) != platform::FileKind::Missing) continue;
            drive = path.substr(0, 2);
        }
        named += (named.empty() ? "" : ", ") + path;
    }
    if (drive.empty()) return {};
    return "this machine has no drive " + drive + ", which the device's layout needs: " + named +
           " must lie there, where the device's software reads them; give the machine a drive " +
           drive + " (a partition or volume with that letter) and run init again";
}

std::string InstallPathName(platform::RegistryView view) {
    return "installPath of " + CDeviceFiles::ResponderKeyText() + " (" +
           platform::RegistryViewText(view) + ")";
}

}  // namespace

int RunDeviceInit(const DeviceServices& services, const std::string& givenName, bool force,
                  std::FILE* out, std::FILE* err) {
    const auto fail = [err](const std::string& message) {
        Print(err, "korvanectl: " + message + "\n");
        return kExitFailure;
    };
    const auto table = services.adapters.QueryAdapters();
    if (!table) {
        return fail("no interface " + givenName + " (the adapter table could not be read: " +
                    table.reason() + ")");
    }
    const platform::AdapterRecord* record = FindAdapter(*table, services.shell, givenName);
    if (record == nullptr) {
        Print(err, "korvanectl: no interface " + givenName + "; the adapters:" +
                       AdapterList(*table, services.shell));
        return kExitFailure;
    }
    // netIds holds the system's adapter name, which is what the responder matches.
    const std::string interfaceName = record->adapterName;
    if (record->ipAddress == "0.0.0.0") {
        return fail("interface " + givenName + " has no IPv4 address");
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
    if (const std::string refusal = MissingDrive(services.files, layout); !refusal.empty()) {
        fail(refusal);
        return fail("nothing written");
    }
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
    init->add_option("--interface", values->interfaceName,
                     "The interface the device serves; on Windows also its connection's name, "
                     "description or id")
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
