// SPDX-License-Identifier: MIT
#include "cli/device_command.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/utf.h"
#include "cli/command_context.h"
#include "netconfig/regedit_ctrl.h"
#include "platform/windows_path.h"
#include "service/responder_config.h"

namespace korvane::cli {
namespace {

// Sets up and inspects the files from which a responder on this machine takes its settings.
// Setting up looks the adapter up, builds the text of every file in memory, checks all targets
// before touching one, then writes them in order. Inspecting follows the chain that a responder
// depends on, from the registry key to installPath, the configuration file and the files named
// there, and gathers what it finds in a DeviceReport. Printing is a separate step that renders
// this report as JSON or text. Both sides reach the system through DeviceServices, and an empty
// problems list is what makes a device count as ready.
constexpr std::uint32_t kKeyListChars = 8192;

// DeviceLayout heads the registry file with this text and RunDeviceInit names it as the section to
// update in place, so both must take it from here: another spelling would put installPath under a
// second section.
std::string KeyText() { return "HKEY_LOCAL_MACHINE\\" + Utf16ToUtf8(kResponderKey); }

// Entries keep their order and go in unescaped, so neither keys nor values may hold a line break.
// For example, "Device 0" with Status and 0 gives "[Device 0]", then "Status=0", each ended by a
// newline.
std::string Section(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string text = "[" + name + "]\n";
    for (const auto& [key, value] : entries) text += key + "=" + value + "\n";
    return text;
}

// "a/b/config.ini" gives "a/b"; a bare file name gives ".", so that CreateFolders is handed the
// current folder and not an empty path.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Written by length and not as a format string, so a percent sign in a path or an adapter name
// comes out as it is.
void Print(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

// An empty system path counts as Missing without asking the file store. InspectDevice therefore
// tests netSetInf and encoderDInf for emptiness itself, to report an unset name and not a missing
// file.
ReportedFile Examine(const platform::HostConfig& host, platform::IFileStore& files,
                     const std::string& systemPath) {
    ReportedFile file;
    file.systemPath = systemPath;
    file.hostPath = platform::HostPath(host, systemPath);
    file.kind = systemPath.empty() ? platform::FileKind::Missing : files.Kind(file.hostPath);
    return file;
}

// A problem when `file` is not a regular file; `what` names it in the message.
void CheckFile(const ReportedFile& file, const std::string& what,
               std::vector<std::string>& problems) {
    if (file.kind == platform::FileKind::Missing) {
        problems.push_back(what + " " + file.hostPath + " is missing");
    } else if (file.kind == platform::FileKind::Other) {
        problems.push_back(what + " " + file.hostPath + " is not a regular file");
    }
}

// Keeps a table that could not be read apart from one without entries: the second gives "adapters:
// none", two adapters give "adapters: eth0, eth1".
std::string AdapterNames(const std::optional<std::vector<platform::AdapterRecord>>& table) {
    if (!table) return "the adapter table could not be read";
    std::string names;
    for (const auto& record : *table) names += (names.empty() ? "" : ", ") + record.adapterName;
    return "adapters: " + (names.empty() ? std::string("none") : names);
}

// The key names of section "service", to tell an absent key from one that holds the default.
std::vector<std::u16string> ServiceKeys(platform::IProfileFiles& profiles,
                                        const std::u16string& configFile) {
    std::vector<char16_t> list(kKeyListChars);
    // A null key name asks for the names of all keys in the section, each ended by a NUL. With
    // udpport and ipsvr, n is 14: the NUL at 7 closes the first name, begin moves to 8, and the
    // NUL at 13 closes the second.
    const std::uint32_t n = profiles.GetPrivateProfileStringW(
        kServiceSection, nullptr, u"", list.data(), kKeyListChars, configFile.c_str());
    std::vector<std::u16string> keys;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (list[i] != u'\0') continue;
        // Two NULs in a row would give an empty name, which is skipped.
        if (i > begin) keys.emplace_back(list.data() + begin, i - begin);
        begin = i + 1;
    }
    return keys;
}

// Profile keys are matched without regard to case, so "NETIDS" in the file must count as netIds
// being present. Only A to Z are folded, which is enough for the key names asked for here. The
// parameters are copies because they are lowered in place.
bool SameKey(std::u16string a, std::u16string b) {
    const auto lower = [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
    };
    std::transform(a.begin(), a.end(), a.begin(), lower);
    std::transform(b.begin(), b.end(), b.begin(), lower);
    return a == b;
}

// The position in deviceNames is the section's number. With eth0, eth1 and an empty third entry,
// the result says that Device 2 has no DeviceName and then adds "(Device 0 names eth0, Device 1
// names eth1)".
std::string SectionReason(const DeviceSectionScan& scan) {
    std::string seen;
    for (std::size_t n = 0; n < scan.deviceNames.size(); ++n) {
        if (scan.deviceNames[n].empty()) continue;
        seen += (seen.empty() ? " (" : ", ") + std::string("Device ") + std::to_string(n) +
                " names " + Utf16ToUtf8(scan.deviceNames[n]);
    }
    if (!seen.empty()) seen += ")";
    // An empty last entry means that the scan stopped there; otherwise the sections were gone
    // through without a match. The list must be tested for emptiness before back() is called.
    if (!scan.deviceNames.empty() && scan.deviceNames.back().empty()) {
        return "Device " + std::to_string(scan.deviceNames.size() - 1) +
               " has no DeviceName, so the sections after it are not looked at" + seen;
    }
    return "none of Device 0 to Device " + std::to_string(kDeviceSections - 1) + " names netIds" +
           seen;
}

// These words appear in the JSON "kind" and in the brackets that FileText adds, so a change here
// changes both outputs. The return after the switch covers a value outside the enumeration.
const char* KindText(platform::FileKind kind) {
    switch (kind) {
        case platform::FileKind::Regular:
            return "file";
        case platform::FileKind::Missing:
            return "missing";
        case platform::FileKind::Other:
            return "not a regular file";
    }
    return "";
}

}  // namespace

// Only builds text and touches no file. The order of the list is the order in which RunDeviceInit
// writes. The contents name other files by drive path, while hostPath says where each of them lies
// on this host.
std::vector<LayoutFile> DeviceLayout(const platform::HostConfig& host,
                                     const std::string& interfaceName,
                                     const AdapterSettings& settings) {
    const std::string ip = Utf16ToUtf8(settings.ip);
    // Both encoder files get this one text, since ipsvr 1 in the configuration file brings the
    // encoderDInf file into use beside kEncoderConfigFile.
    const std::string serverIp = Section("Golbal", {{"ServerIP", ip}});
    return {
        {platform::RegistryFilePath(host), Section(KeyText(), {{"installPath", kLayoutInstallPath}})},
        {platform::HostPath(host, std::string(kLayoutInstallPath) + "config.ini"),
         Section(Utf16ToUtf8(kServiceSection), {{"udpport", std::to_string(kDefaultUdpPort)},
                                                {"netIds", interfaceName},
                                                {"netSetInf", kLayoutNetSetInf},
                                                {"encoderDInf", kLayoutEncoderDInf},
                                                {"ipsvr", "1"}})},
        {platform::HostPath(host, kLayoutNetSetInf),
         Section("Device 0", {{"DeviceName", interfaceName},
                              {"IP", ip},
                              {"SubNetMask", Utf16ToUtf8(settings.mask)},
                              {"Gateway", Utf16ToUtf8(settings.gateway)},
                              {"DNS", Utf16ToUtf8(settings.dns)},
                              {"Status", "0"}})},
        {platform::HostPath(host, kEncoderConfigFile), serverIp},
        {platform::HostPath(host, kLayoutEncoderDInf), serverIp},
    };
}

// Every check comes before the first write, so a refusal leaves the disk as it was. A write that
// fails later does not undo the earlier ones; the paths already printed tell which files were
// written.
int RunDeviceInit(const DeviceServices& services, const std::string& interfaceName, bool force,
                  std::FILE* out, std::FILE* err) {
    // Returns the exit code so that a caller can report and leave in one statement. The loop over
    // the layout drops that value on purpose, to report every obstacle and not just the first.
    const auto fail = [err](const std::string& message) {
        Print(err, "korvanectl: " + message + "\n");
        return kExitFailure;
    };
    const auto table = services.adapters.QueryAdapters();
    // The iterator points into table, which must stay alive as long as record is used. The default
    // iterator merely gives both arms one type; it is never compared, because the test for a
    // missing table comes first.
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
    // If eth1 stands before eth10 in the table, netIds "eth10" contains "eth1" and the responder
    // would serve eth1. Init refuses such a name, since the files would then describe another
    // adapter than the one asked for.
    const platform::AdapterRecord* first = adapter.FindMatchedAdapter(netIds);
    if (first == nullptr || first->adapterName != interfaceName) {
        return fail("netIds " + interfaceName + " would serve adapter " +
                    (first ? first->adapterName : std::string("none")));
    }
    AdapterSettings settings;
    // Asks by netIds and not by record, so the check above has to come first for these to be the
    // settings of the chosen interface.
    if (!adapter.GetAdapterSettings(netIds, settings)) {
        return fail("the settings of " + interfaceName + " could not be read");
    }
    const std::vector<LayoutFile> layout =
        DeviceLayout(services.host, interfaceName, settings);
    // Refusals are collected so that one run names all the files in the way. --force lifts only
    // the refusal of an existing regular file; anything that is not a regular file still stops the
    // run.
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
    for (const LayoutFile& file : layout) {
        std::string error;
        // The registry holds other keys too (connection names, other software's): an existing
        // one only gets its value set, in place.
        if (file.hostPath == platform::RegistryFilePath(services.host) &&
            services.files.Kind(file.hostPath) == platform::FileKind::Regular) {
            const std::string section = KeyText();
            if (!services.profiles.WritePrivateProfileStringA(
                    section.c_str(), "installPath", kLayoutInstallPath, file.hostPath.c_str())) {
                return fail("cannot write " + file.hostPath);
            }
        } else if (!services.files.CreateFolders(FolderOf(file.hostPath), error) ||
                   !services.files.WriteWholeFile(file.hostPath, file.text, force, error)) {
            // The second call runs only if the first succeeded, so error holds the text of the one
            // that failed.
            return fail("cannot write " + error);
        }
        // Printed after each single write, so the output stays right when a later file fails.
        Print(out, "wrote " + file.hostPath + "\n");
    }
    return kExitOk;
}

// Collects problems and carries on, so that one run shows everything that is wrong. The one early
// return is for a key that does not open, because all later steps need the location read from it.
// Notes are for findings that do not count against the device.
DeviceReport InspectDevice(const DeviceServices& services) {
    DeviceReport report;
    auto& problems = report.problems;
    if (const platform::ShellOutcome ready = services.shell.CheckReady(); !ready.done) {
        problems.push_back("network shell unavailable: " + ready.reason);
    }
    report.registry.hostPath = platform::RegistryFilePath(services.host);
    // An empty path means that there is no registry file to look at because the system keeps the
    // registry. Regular then stands in, so that CheckFile does not report a missing file.
    report.registry.kind = report.registry.hostPath.empty()
                               ? platform::FileKind::Regular
                               : services.files.Kind(report.registry.hostPath);
    CRegeditCtrl regedit;
    report.keyOpened = regedit.Open(services.registry, kResponderKey);
    if (!report.keyOpened) {
        // The state of the file goes in ahead of the general message, as it is the more precise
        // cause; both can be listed.
        CheckFile(report.registry, "registry file", problems);
        problems.push_back("registry key " + KeyText() +
                           " does not open with full access (missing, or this process may not "
                           "write the registry file)");
        return report;
    }
    // From here on the remaining fields get filled. RunDeviceShow reads them only when this is
    // set.
    report.resolved = true;
    // Gives a usable configuration path even when installPath cannot be read, so that case is a
    // note and the inspection goes on.
    const ConfigLocation location = LocateConfig(*regedit.Key());
    report.installPathRead = location.installPathRead;
    report.installPath = Utf16ToUtf8(location.installPath);
    if (!location.installPathRead) {
        report.notes.push_back("installPath cannot be read; the default " + report.installPath +
                               " applies");
    }
    report.config = Examine(services.host, services.files, Utf16ToUtf8(location.configFile));
    CheckFile(report.config, "configuration file", problems);

    const auto keys = ServiceKeys(services.profiles, location.configFile);
    const auto present = [&](const char16_t* key) {
        return std::any_of(keys.begin(), keys.end(),
                           [&](const std::u16string& k) { return SameKey(k, key); });
    };
    // Read as signed so that 4294967295 shows as -1, both in the listed value and in the message.
    const auto port =
        static_cast<std::int32_t>(ReadUdpPort(services.profiles, location.configFile));
    const ServiceValues values = ReadServiceValues(services.profiles, location.configFile);
    // The text report lists the values in this order, and the JSON report picks udpport and ipsvr
    // out by name to write them as numbers.
    report.values = {
        {"udpport", std::to_string(port), !present(u"udpport")},
        {"netIds", Utf16ToUtf8(values.netIds), !present(u"netIds")},
        {"netSetInf", Utf16ToUtf8(values.netSetInf), !present(u"netSetInf")},
        {"encoderDInf", Utf16ToUtf8(values.encoderDInf), !present(u"encoderDInf")},
        {"ipsvr", std::to_string(values.ipsvr), !present(u"ipsvr")},
    };
    if (port < 1 || port > 65535) {
        // Only the low 16 bits reach the bind: 70000 becomes 4464, -1 becomes 65535, and 65536
        // becomes 0, which lets the system choose a free port.
        const auto bound = static_cast<std::uint16_t>(port);
        problems.push_back("udpport " + std::to_string(port) +
                           " is outside 1-65535 (the responder " +
                           (bound == 0 ? std::string("would bind any free port")
                                       : "would bind port " + std::to_string(bound)) +
                           ")");
    }

    CNetAdapter adapter(services.adapters);
    if (values.netIds.empty()) {
        problems.push_back("netIds is empty: no adapter is served");
    } else if (const platform::AdapterRecord* record = adapter.FindMatchedAdapter(values.netIds)) {
        report.adapterFound = true;
        report.adapter.name = record->adapterName;
        // netIds "eth0,eth1" is served by whichever adapter matches first. This works, so it is a
        // note, but the reader should know which one was picked.
        if (Utf8ToUtf16(record->adapterName) != values.netIds) {
            report.notes.push_back("netIds " + Utf16ToUtf8(values.netIds) + " matches adapter " +
                                   record->adapterName + ", whose name occurs in it");
        }
        adapter.GetAdapterSettings(values.netIds, report.adapter.settings);
    } else {
        problems.push_back("no adapter matches netIds " + Utf16ToUtf8(values.netIds) + " (" +
                           AdapterNames(services.adapters.QueryAdapters()) + ")");
    }

    report.deviceSettings = Examine(services.host, services.files, Utf16ToUtf8(values.netSetInf));
    // Each way through this block that leaves section empty sets sectionReason, because
    // RunDeviceShow prints the reason whenever there is no section.
    if (values.netSetInf.empty()) {
        report.sectionReason = "netSetInf is empty";
        problems.push_back("netSetInf is empty: no device settings file");
    } else {
        CheckFile(report.deviceSettings, "device settings file", problems);
        // Scanning a file that is not there would blame its sections when the file itself is at
        // fault.
        if (report.deviceSettings.kind == platform::FileKind::Regular) {
            const DeviceSectionScan scan =
                ScanDeviceSections(services.profiles, values.netSetInf, values.netIds);
            report.section = Utf16ToUtf8(scan.section);
            if (scan.section.empty()) {
                report.sectionReason = SectionReason(scan);
                problems.push_back("no section of the device settings file matches netIds: " +
                                   report.sectionReason);
            }
        } else {
            report.sectionReason = "the device settings file cannot be read";
        }
    }

    report.encoder = Examine(services.host, services.files, kEncoderConfigFile);
    CheckFile(report.encoder, "encoder file", problems);
    report.usesEncoderDInf = values.ipsvr == 1;
    // Filled in whatever ipsvr is, but checked and printed only when ipsvr is 1.
    report.encoderDInf = Examine(services.host, services.files, Utf16ToUtf8(values.encoderDInf));
    if (report.usesEncoderDInf) {
        if (values.encoderDInf.empty()) {
            problems.push_back("ipsvr is 1 but encoderDInf is empty");
        } else {
            CheckFile(report.encoderDInf, "encoderDInf file", problems);
        }
    }
    return report;
}

namespace {

// "file" is left out when there is no system path, which is so for the registry and for a name
// left empty in the configuration.
nlohmann::json FileJson(const ReportedFile& file) {
    nlohmann::json j{{"path", file.hostPath}, {"kind", KindText(file.kind)}};
    if (!file.systemPath.empty()) j["file"] = file.systemPath;
    return j;
}

std::string Row(const std::string& label, const std::string& value) {
    std::string line = label;
    // Values start at column 18, and a longer label still gets one blank: "registry file" has 13
    // characters and gets 5 blanks, a label of 20 gets 1. The explicit type is needed because
    // size() and 18 have different types.
    line.resize(std::max<std::size_t>(label.size() + 1, 18), ' ');
    return line + value + "\n";
}

// Shows both paths only when they differ, and names the kind only when it is not a regular file,
// so the normal case stays short.
std::string FileText(const ReportedFile& file) {
    std::string text = file.systemPath.empty() || file.systemPath == file.hostPath
                           ? file.hostPath
                           : file.systemPath + " = " + file.hostPath;
    if (file.kind != platform::FileKind::Regular)
        text += std::string(" (") + KindText(file.kind) + ")";
    return text;
}

}  // namespace

// Problems go to out as part of the report, so a device that is not ready still yields complete
// output, with the exit code telling the two cases apart.
int RunDeviceShow(const DeviceServices& services, bool json, std::FILE* out) {
    const DeviceReport report = InspectDevice(services);
    const bool answers = report.problems.empty();
    if (json) {
        nlohmann::json j;
        // FileJson replaces the whole object, so the extra members have to be added after it; the
        // same holds for config and deviceSettings below.
        j["registry"] = FileJson(report.registry);
        j["registry"]["key"] = KeyText();
        j["registry"]["opened"] = report.keyOpened;
        // When the key did not open, these members are absent and not empty, so a reader of the
        // JSON has to test "opened" first.
        if (report.resolved) {
            j["registry"]["installPath"] = report.installPath;
            j["registry"]["installPathRead"] = report.installPathRead;
            j["config"] = FileJson(report.config);
            for (const ReportedValue& value : report.values) {
                const bool number = value.name == "udpport" || value.name == "ipsvr";
                // The two numeric values were made with std::to_string, so std::stoll cannot fail
                // on them. The list of name and value pairs becomes a JSON object.
                j["config"]["values"][value.name] = {
                    {"value", number ? nlohmann::json(std::stoll(value.value))
                                     : nlohmann::json(value.value)},
                    {"default", value.isDefault}};
            }
            j["deviceSettings"] = FileJson(report.deviceSettings);
            j["deviceSettings"]["section"] = report.section;
            if (report.section.empty()) j["deviceSettings"]["reason"] = report.sectionReason;
            if (report.adapterFound) {
                const AdapterSettings& s = report.adapter.settings;
                j["adapter"] = {{"name", report.adapter.name},       {"mac", Utf16ToUtf8(s.mac)},
                                {"ip", Utf16ToUtf8(s.ip)},           {"mask", Utf16ToUtf8(s.mask)},
                                {"gateway", Utf16ToUtf8(s.gateway)}, {"dns", Utf16ToUtf8(s.dns)}};
            } else {
                // An explicit null says that no adapter was found, while a missing member says
                // that the search was never reached.
                j["adapter"] = nullptr;
            }
            j["encoder"] = FileJson(report.encoder);
            if (report.usesEncoderDInf) j["encoderDInf"] = FileJson(report.encoderDInf);
        }
        j["notes"] = report.notes;
        j["problems"] = report.problems;
        j["answers"] = answers;
        // dump throws on text that is not valid UTF-8, so every string put into the report must be
        // UTF-8.
        Print(out, j.dump(2) + "\n");
        return answers ? kExitOk : kExitFailure;
    }
    std::string text = Row("registry file", FileText(report.registry));
    text += Row("registry key", KeyText() + (report.keyOpened ? "" : " (does not open)"));
    if (report.resolved) {
        text +=
            Row("installPath", report.installPath + (report.installPathRead ? "" : " (default)"));
        text += Row("config file", FileText(report.config));
        for (const ReportedValue& value : report.values) {
            // The two leading blanks are part of the label that Row pads, so indented values still
            // line up with the others.
            text += Row("  " + value.name, value.value + (value.isDefault ? " (default)" : ""));
        }
        text += Row("device settings", FileText(report.deviceSettings));
        text += Row("  section",
                    report.section.empty() ? "none: " + report.sectionReason : report.section);
        if (report.adapterFound) {
            const AdapterSettings& s = report.adapter.settings;
            text += Row("adapter", report.adapter.name);
            text += Row("  mac", Utf16ToUtf8(s.mac));
            text += Row("  ip", Utf16ToUtf8(s.ip));
            text += Row("  mask", Utf16ToUtf8(s.mask));
            text += Row("  gateway", Utf16ToUtf8(s.gateway));
            text += Row("  dns", Utf16ToUtf8(s.dns));
        } else {
            text += Row("adapter", "none");
        }
        text += Row("encoder file", FileText(report.encoder));
        if (report.usesEncoderDInf) text += Row("encoderDInf file", FileText(report.encoderDInf));
    }
    // Notes and problems are printed even when the key did not open, as they are then what
    // explains the short report.
    for (const std::string& note : report.notes) text += "note: " + note + "\n";
    for (const std::string& problem : report.problems) text += "problem: " + problem + "\n";
    text += answers ? "ready: the responder would answer and apply\n"
                    : "not ready: the problems above keep the responder from answering or "
                      "applying\n";
    Print(out, text);
    return answers ? kExitOk : kExitFailure;
}

}  // namespace korvane::cli
