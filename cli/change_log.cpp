// SPDX-License-Identifier: MIT
#include "cli/change_log.h"

#include <CLI/CLI.hpp>
#include <array>
#include <ctime>

#include "cli/output.h"

namespace korvane::cli {

void AddChangeLogOptions(CLI::App& command, ChangeLogOptions& options) {
    auto* log = command
                    .add_option("--log", options.file,
                                "Add a JSON line for each device change to FILE (default: "
                                "korvane/changes.jsonl in the user's state folder)")
                    ->type_name("FILE");
    command.add_flag("--no-log", options.none, "Keep no record of the changes")->excludes(log);
}

std::string DefaultChangeLogPath(const platform::UserPlace& user) {
    if (user.stateFolder.empty()) return "";
    const char separator = user.stateFolder.find('\\') != std::string::npos ? '\\' : '/';
    std::string folder = user.stateFolder;
    if (folder.back() != separator) folder += separator;
    return folder + "korvane" + separator + "changes.jsonl";
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::array<char, 32> text{};
    const std::tm* utc = std::gmtime(&now);
    if (utc == nullptr || std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", utc) == 0) {
        return "";
    }
    return text.data();
}

Result<CChangeLog> CChangeLog::Open(CommandContext& context, const ChangeLogOptions& options) {
    CChangeLog log;
    if (options.none) return log;
    const bool own = options.file.empty();
    log.path = own ? DefaultChangeLogPath(context.user) : options.file;
    if (log.path.empty()) {
        return Outcome::Failed(
            "change log: no state folder known (neither XDG_STATE_HOME nor "
            "HOME is set); name one with --log FILE, or --no-log");
    }
    if (context.appendFiles == nullptr) return Outcome::Failed("change log: no files on this host");
    auto opened = context.appendFiles->OpenForAppend(log.path, own);
    if (!opened) return Outcome::Failed("change log: " + Printable(opened.reason()));
    log.file = std::move(*opened);
    log.user = context.user;
    return log;
}

void CChangeLog::Record(CommandContext& context, ChangeRecord record) {
    if (!file) return;
    record.time = context.utcNow ? context.utcNow() : UtcNow();
    record.user = user.user;
    record.host = user.host;
    const Outcome added = file->Append(ChangeLogLine(record));
    if (added || *failed) return;
    *failed = true;
    std::fprintf(context.err, "korvanectl: change log: %s; the change of %s is not recorded\n",
                 Printable(added.reason()).c_str(), Printable(record.mac).c_str());
}

void RecordChanges(CommandContext& context, CChangeLog& log, const std::vector<ApplyRow>& rows) {
    for (const ApplyRow& row : rows) {
        if (row.requests == 0 || !row.old || !row.wanted) continue;
        log.Record(context, {{},
                             {},
                             {},
                             row.old->mac,
                             static_cast<const Ipv4Settings&>(*row.old),
                             row.wanted->Texts(),
                             row.via,
                             ResultName(row.outcome),
                             row.reason});
    }
}

}  // namespace korvane::cli
