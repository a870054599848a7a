// SPDX-License-Identifier: MIT
#include "cli/device_show_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/text_join.h"
#include "base/utf.h"
#include "cli/command_context.h"
#include "cli/output.h"
#include "platform/boot_clock.h"
#include "platform/windows_path.h"
#include "responder/change_policy.h"
#include "responder/startup_plan.h"

namespace korvane::cli {
namespace {

// Inspects a device root as the responder would at its start and tells what it finds.
// InspectDevice reads the registry key first, then the service values, then the adapter and the
// files those values name, and gathers all of it in one DeviceReport, adding to its problems along
// the way. RunDeviceShow turns that report into JSON or text; an empty problems list is what makes
// the device count as ready and the exit code good. AddDeviceShowCommand ties both to the command
// line. The small helpers in between only choose wording or rebuild a policy, and keep no state.
std::string KeyText() { return CDeviceFiles::ResponderKeyText(); }

// An empty systemPath gives Missing without asking the file store, so a path that was not
// configured and a file that is not there look alike in the result. InspectDevice tests netSetInf
// and encoderDInf for empty itself before it calls CheckFile.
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

// Says why the scan matched nothing; index n in deviceNames is the section Device n. With the
// names "eth0" and "" and none cut, the text is "Device 1 has no DeviceName, so the sections after
// it are not looked at (Device 0 names eth0)".
std::string SectionReason(const DeviceSectionScan& scan) {
    std::vector<std::string> sections;
    for (std::size_t n = 0; n < scan.deviceNames.size(); ++n) {
        // The index list decides, not the text: a name that was too long must not be mistaken for
        // one that is absent.
        const bool cut = std::find(scan.cutNames.begin(), scan.cutNames.end(),
                                   static_cast<int>(n)) != scan.cutNames.end();
        // An absent name adds nothing to the bracket; if it is the last one scanned, the sentence
        // below tells of it.
        if (scan.deviceNames[n].empty() && !cut) continue;
        sections.push_back("Device " + std::to_string(n) +
                           (cut ? " has a DeviceName longer than " +
                                      std::to_string(kLongestDeviceName) +
                                      " characters, which matches nothing"
                                : " names " + Utf16ToUtf8(scan.deviceNames[n])));
    }
    const std::string seen = sections.empty() ? "" : " (" + Join(sections, ", ") + ")";
    // An absent name at the end means the scan stopped there. Only the last cut index is compared,
    // which relies on cutNames being in ascending order: with three names and cutNames 0 and 2,
    // Device 2 was cut rather than absent, and the general reason below applies.
    if (!scan.deviceNames.empty() && scan.deviceNames.back().empty() &&
        (scan.cutNames.empty() ||
         scan.cutNames.back() != static_cast<int>(scan.deviceNames.size() - 1))) {
        return "Device " + std::to_string(scan.deviceNames.size() - 1) +
               " has no DeviceName, so the sections after it are not looked at" + seen;
    }
    return "none of Device 0 to Device " + std::to_string(kDeviceSections - 1) + " names netIds" +
           seen;
}

// Who may change the device, from the keys as read.
ChangePolicy PolicyOf(const std::vector<ServiceEntry>& entries) {
    // Only the two policy keys are carried over, back in the UTF-16 form that ServiceValues holds,
    // along with the name of each cut key. The other fields stay as constructed, so this object is
    // fit for ReadChangePolicy and not for the checks in InspectDevice.
    ServiceValues values;
    for (const ServiceEntry& entry : entries) {
        if (entry.name == "commissionMinutes") values.commissionMinutes = Utf8ToUtf16(entry.value);
        if (entry.name == "managers") values.managers = Utf8ToUtf16(entry.value);
        if (entry.cut) values.cutKeys.push_back(entry.name);
    }
    return ReadChangePolicy(values);
}

// What "commissionMinutes" or "managers" means now; "" for the other keys. The window counts
// from the responder's start, which device show cannot see: the host's boot stands for it.
std::string Meaning(const ServiceEntry& entry, const ChangePolicy& policy) {
    if (entry.name == "managers") return DescribeManagers(policy);
    if (entry.name != "commissionMinutes") return "";
    const Result<std::chrono::milliseconds> up = platform::TimeSinceBoot();
    // Stays empty when the boot time cannot be read; the policy is then described without an
    // elapsed time, and the remark about the host's start is left out.
    std::optional<std::chrono::milliseconds> sinceStart;
    if (up) sinceStart = *up;
    std::string meaning = DescribeCommission(policy, sinceStart);
    // The remark makes sense only for a window that is really counted: a policy without problems
    // and a commission time above zero.
    if (up && policy.problems.empty() && policy.commission && policy.commission->count() > 0) {
        // The cast cuts off the seconds: 119 seconds read as "1 minute", 59 seconds as "0
        // minutes".
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*up).count();
        meaning += ", if the responder started with this host " + std::to_string(minutes) +
                   " minute" + (minutes == 1 ? "" : "s") + " ago";
    }
    return meaning;
}

// These words are the "kind" in the JSON output as well as the bracket in the text output, so
// changing one changes what scripts read. Without a default case, a compiler that checks switches
// over enums can point here when FileKind grows.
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

// Each step feeds the next: the key gives the location, the location gives the values, and the
// values name the adapter and files. A step that fails adds a problem and the inspection goes on,
// so one run can tell of several. Only a key that does not open ends it early, with resolved still
// false.
DeviceReport InspectDevice(const DeviceServices& services) {
    DeviceReport report;
    auto& problems = report.problems;
    CDeviceFiles files(services.profiles, services.registry);
    StartReadings readings;
    readings.shellReady = ShellReadiness(services.shell);
    readings.location = files.LocateConfig();
    // Without a location there is nowhere to read the port from; PlanStart then gets udpPort as
    // constructed.
    if (readings.location) readings.udpPort = files.ReadUdpPort(*readings.location);
    const StartPlan plan = PlanStart(readings);
    // Told but not a reason to return: the registry and the files can be inspected without the
    // shell.
    if (plan.stop == StartPlan::Stop::ShellNotReady) {
        problems.push_back("network shell unavailable: " + plan.stopDetail);
    }
    report.registry.hostPath = platform::RegistryFilePath(services.host);
    // An empty host path means the registry is not a file here. Regular then stands for "nothing
    // to complain about": CheckFile adds no problem and FileText no bracket.
    report.registry.kind = report.registry.hostPath.empty()
                               ? platform::FileKind::Regular
                               : services.files.Kind(report.registry.hostPath);
    report.keyOpened = readings.location.done();
    if (!report.keyOpened) {
        // The file comes first because its absence explains why the key does not open. The problem
        // about the key is added in either case, so this early return cannot end in a "ready"
        // verdict.
        CheckFile(report.registry, "registry file", problems);
        problems.push_back("registry key " + KeyText() +
                           " does not open with full access (missing, or this process may not "
                           "write the registry file)");
        return report;
    }
    // From here on the report holds enough for the sections on configuration, adapter and files,
    // which RunDeviceShow prints only when this is set.
    report.resolved = true;
    // Refers into readings, which therefore has to outlive it and keep its location unchanged
    // until the end.
    const ConfigLocation& location = *readings.location;
    report.installPathRead = !plan.installPathDefault;
    report.installPath = Utf16ToUtf8(location.installPath);
    if (report.registry.hostPath.empty()) {
        report.registryView = platform::RegistryViewText(location.view);
    }
    // The key could be read but not opened with full access. That is enough to go on inspecting,
    // yet still a problem, since applying a change needs the write.
    if (plan.keyNotWritable) {
        CheckFile(report.registry, "registry file", problems);
        problems.push_back("registry key " + KeyText() + " does not open with full access (" +
                           *plan.keyNotWritable +
                           "): the responder answers searches but acts on no SetAddress");
    }
    // A note and not a problem: the responder can work with the default path, so this alone leaves
    // the exit code good.
    if (plan.installPathDefault) {
        report.notes.push_back("installPath cannot be read; the default " + report.installPath +
                               " applies");
    }
    report.config = Examine(services.host, services.files, Utf16ToUtf8(location.configFile));
    CheckFile(report.config, "configuration file", problems);

    report.values = files.ServiceEntries(location);
    // The note is about values someone has set; when both keys are at their defaults, it is left
    // out.
    if (std::any_of(report.values.begin(), report.values.end(), [](const ServiceEntry& entry) {
            return !entry.isDefault &&
                   (entry.name == "commissionMinutes" || entry.name == "managers");
        })) {
        report.notes.push_back(
            "commissionMinutes and managers as shown are in force: the running responder reads "
            "them for every SetAddress, so an edit holds from the next change on");
    }
    // The entries above are rows to show; this second reading gives the named fields the checks
    // below work on, and which keys were cut.
    const ServiceValues values = files.ReadServiceValues(location);
    // Keys that are too long are told here, once. That is why the branches for netIds, netSetInf
    // and encoderDInf below add no problem of their own when their key was cut.
    for (const std::string& problem : CutValueProblems(values)) problems.push_back(problem);
    for (const std::string& problem : ReadChangePolicy(values).problems) problems.push_back(problem);
    // A cut reading is told by its length, before the range or the form of the number is
    // considered.
    if (plan.portNotAsMeant && readings.udpPort.cut) {
        problems.push_back(CutValueText("udpport") + " (the responder would bind port " +
                           std::to_string(plan.port) + ")");
    } else if (plan.portNotAsMeant) {
        // Two causes meet here. A number out of range, such as 70000, is told by the number; one
        // within range, such as 80, can only have been refused for its form, so the text is quoted
        // instead.
        const auto port = static_cast<std::int32_t>(readings.udpPort.value);
        // Binding UDP port 0 asks the system to pick a free port, so naming port 0 would mislead.
        const std::string bound = plan.port == 0 ? std::string("would bind any free port")
                                                 : "would bind port " + std::to_string(plan.port);
        problems.push_back(port < 1 || port > 65535
                               ? "udpport " + std::to_string(port) +
                                     " is outside 1-65535 (the responder " + bound + ")"
                               : "udpport \"" + Utf16ToUtf8(readings.udpPort.text) +
                                     "\" is not a decimal port of 1-65535 (the responder " + bound +
                                     ")");
    }

    CNetAdapter adapter(services.adapters);
    // An empty netIds is not looked up at all. A null record is passed on as "not found", and
    // record is dereferenced only in the Answered case, which relies on PlanServing giving that
    // answer only for a record that was found.
    const platform::AdapterRecord* record =
        values.netIds.empty() ? nullptr : adapter.FindMatchedAdapter(values.netIds);
    switch (PlanServing(values.netIds, record != nullptr)) {
        case Serving::NetIdsEmpty:
            if (!values.Cut("netIds")) problems.push_back("netIds is empty: no adapter is served");
            break;
        case Serving::NetIdsUnmatched:
            problems.push_back("no adapter matches netIds " + Utf16ToUtf8(values.netIds) + " (" +
                               AdapterNames(services.adapters.QueryAdapters()) + ")");
            break;
        case Serving::Answered:
            report.adapterFound = true;
            report.adapter.name = record->adapterName;
            // A match need not be an equal name. With netIds "eth01" served by adapter "eth0" the
            // two texts differ, and the note tells which adapter was taken.
            if (Utf8ToUtf16(record->adapterName) != values.netIds) {
                report.notes.push_back("netIds " + Utf16ToUtf8(values.netIds) +
                                       " matches adapter " + record->adapterName +
                                       ", whose name occurs in it");
            }
            adapter.GetAdapterSettings(values.netIds, report.adapter.settings);
            break;
    }

    // Examined even when the value is empty or cut, so that both output formats have a path and a
    // kind to print.
    report.deviceSettings = Examine(services.host, services.files, Utf16ToUtf8(values.netSetInf));
    // Cut is tested before empty, so that a value that was too long is not reported as one that
    // was not set. Each branch that leaves section empty also sets sectionReason, which the output
    // prints in its place.
    if (values.Cut("netSetInf")) {
        report.sectionReason = CutValueText("netSetInf");
    } else if (values.netSetInf.empty()) {
        report.sectionReason = "netSetInf is empty";
        problems.push_back("netSetInf is empty: no device settings file");
    } else {
        CheckFile(report.deviceSettings, "device settings file", problems);
        // Only a regular file is scanned; for the other kinds CheckFile has just added the
        // problem, and the reason below merely fills the section row.
        if (report.deviceSettings.kind == platform::FileKind::Regular) {
            const DeviceSectionScan scan =
                files.ScanDeviceSections(values.netSetInf, values.netIds);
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

    // This path comes from CDeviceFiles and not from the service values, so it is checked whatever
    // they say.
    report.encoder = Examine(services.host, services.files, CDeviceFiles::EncoderConfigFile());
    CheckFile(report.encoder, "encoder file", problems);
    // With any other ipsvr the encoderDInf file is neither checked nor printed, though its path is
    // still examined.
    report.usesEncoderDInf = values.ipsvr == 1;
    report.encoderDInf = Examine(services.host, services.files, Utf16ToUtf8(values.encoderDInf));
    if (report.usesEncoderDInf) {
        if (values.Cut("encoderDInf")) {
            // Told among the values too long to be read.
        } else if (values.encoderDInf.empty()) {
            problems.push_back("ipsvr is 1 but encoderDInf is empty");
        } else {
            CheckFile(report.encoderDInf, "encoderDInf file", problems);
        }
    }
    return report;
}

namespace {

nlohmann::json FileJson(const ReportedFile& file) {
    nlohmann::json j{{"path", file.hostPath}, {"kind", KindText(file.kind)}};
    // "path" is where the file lies on this host, "file" how the configuration names it. The
    // second is left out when there is no such name, as for the registry.
    if (!file.systemPath.empty()) j["file"] = file.systemPath;
    return j;
}

// A value too long for the line goes on below, under the values, broken between its words.
std::string Row(const std::string& label, const std::string& value) {
    constexpr std::size_t kValueColumn = 18;
    std::string line = label;
    // Pads to column 18, or by one space after a longer label. "registry file" has 13 characters
    // and gets 5 spaces; "  commissionMinutes" has 19, so its value starts at column 20, while
    // lines that follow start at 18.
    line.resize(std::max<std::size_t>(label.size() + 1, kValueColumn), ' ');
    return Wrapped(line, {value}, kValueColumn, " ");
}

// Both paths are shown, as configured = host, only where they differ. A kind is added only when it
// is not a regular file, so a plain path means the file is there.
std::string FileText(const ReportedFile& file) {
    std::string text = file.systemPath.empty() || file.systemPath == file.hostPath
                           ? file.hostPath
                           : file.systemPath + " = " + file.hostPath;
    if (file.kind != platform::FileKind::Regular)
        text += std::string(" (") + KindText(file.kind) + ")";
    return text;
}

}  // namespace

// Both formats take the verdict from problems alone, so --json ends with the same exit code as the
// text, and notes do not change it.
int RunDeviceShow(const DeviceServices& services, bool json, std::FILE* out) {
    const DeviceReport report = InspectDevice(services);
    const bool answers = report.problems.empty();
    if (json) {
        nlohmann::json j;
        j["registry"] = FileJson(report.registry);
        j["registry"]["key"] = KeyText();
        j["registry"]["opened"] = report.keyOpened;
        // When the key did not open, these members are absent. That differs from a null "adapter",
        // which means the lookup was made and found none.
        if (report.resolved) {
            j["registry"]["installPath"] = report.installPath;
            j["registry"]["installPathRead"] = report.installPathRead;
            if (!report.registryView.empty()) j["registry"]["view"] = report.registryView;
            j["config"] = FileJson(report.config);
            const ChangePolicy policy = PolicyOf(report.values);
            for (const ServiceEntry& value : report.values) {
                // std::stoll throws on text that is no number or does not fit, so isNumber must be
                // set only for entries whose text converts.
                j["config"]["values"][value.name] = {
                    {"value", value.isNumber ? nlohmann::json(std::stoll(value.value))
                                             : nlohmann::json(value.value)},
                    {"default", value.isDefault}};
                if (value.cut) j["config"]["values"][value.name]["cut"] = true;
                if (const std::string meaning = Meaning(value, policy); !meaning.empty()) {
                    j["config"]["values"][value.name]["meaning"] = meaning;
                }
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
                j["adapter"] = nullptr;
            }
            j["encoder"] = FileJson(report.encoder);
            if (report.usesEncoderDInf) j["encoderDInf"] = FileJson(report.encoderDInf);
        }
        j["notes"] = report.notes;
        j["problems"] = report.problems;
        j["answers"] = answers;
        // dump throws on a string that is not UTF-8, which is why the adapter's UTF-16 settings go
        // through Utf16ToUtf8 first.
        Print(out, j.dump(2) + "\n");
        return answers ? kExitOk : kExitFailure;
    }
    std::string text = Row("registry file", FileText(report.registry));
    text += Row("registry key", KeyText() + (report.keyOpened ? "" : " (does not open)"));
    if (report.resolved) {
        // The bracket tells the source of the path. With the view "64-bit view", a path that was
        // read ends in " (from the 64-bit view)", a default one in " (default) (key in the 64-bit
        // view)".
        std::string from = report.installPathRead ? "" : " (default)";
        if (!report.registryView.empty()) {
            from += (report.installPathRead ? " (from the " : " (key in the ") +
                    report.registryView + ")";
        }
        text += Row("installPath", report.installPath + from);
        text += Row("config file", FileText(report.config));
        const ChangePolicy policy = PolicyOf(report.values);
        for (const ServiceEntry& value : report.values) {
            const std::string meaning = Meaning(value, policy);
            // The bracket is left open on purpose: the cut branch closes it, after the meaning if
            // there is one.
            const std::string tooLong =
                "(longer than " + std::to_string(kLongestServiceValue) + " characters: not read";
            if (value.cut) {
                text += Row("  " + value.name,
                            tooLong + (meaning.empty() ? "" : ", " + meaning) + ")");
            } else if (meaning.empty()) {
                text += Row("  " + value.name, value.value + (value.isDefault ? " (default)" : ""));
            } else if (value.value.empty()) {
                // With no text of its own to show, the row consists of the meaning in brackets,
                // marked as default where the key is not set.
                text += Row("  " + value.name, "(" + std::string(value.isDefault ? "default: " : "") +
                                                   meaning + ")");
            } else {
                text += Row("  " + value.name, value.value + " (" + meaning + ")");
            }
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
    for (const std::string& note : report.notes) text += Wrapped("note: ", {note}, 4, " ");
    for (const std::string& problem : report.problems) {
        text += Wrapped("problem: ", {problem}, 4, " ");
    }
    text += answers ? "ready: the responder would answer and apply\n"
                    : "not ready: the problems above keep the responder from answering or "
                      "applying\n";
    Print(out, text);
    return answers ? kExitOk : kExitFailure;
}

AddedCommand AddDeviceShowCommand(CLI::App& device, ContextOptions& shared) {
    // CLI11 writes the flag while parsing, after this function has returned, so the bool lives on
    // the heap; the copy of the pointer in the lambda keeps it alive until the command runs.
    const auto json = std::make_shared<bool>(false);
    auto* show = device.add_subcommand(
        "show", "Tell what the responder would use and what keeps it from answering (exit code 1)");
    show->footer("Example:\n  korvanectl device show --root /srv/device1");
    AddDeviceRootOption(*show, shared);
    show->add_flag("--json", *json, "Print a JSON object");
    // DeviceServicesOf dereferences the host's services, so needs.host must be set and must live
    // through the call.
    return {show, [json](const CommandNeeds& needs, CommandContext& context) {
                return RunDeviceShow(DeviceServicesOf(*needs.host), *json, context.out);
            }};
}

}  // namespace korvane::cli
