// SPDX-License-Identifier: MIT
#pragma once
// The change log that apply and set-address add a line to for each device change: the user's
// own (korvane/changes.jsonl in their state folder), --log FILE, or none with --no-log.

#include <memory>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "cli/command_context.h"
#include "cli/command_line.h"
#include "manager/apply_rows.h"
#include "manager/change_record.h"
#include "platform/append_file.h"

namespace korvane::cli {

struct ChangeLogOptions {
    std::string file;   // --log; "": the user's own
    bool none = false;  // --no-log
};

void AddChangeLogOptions(CLI::App& command, ChangeLogOptions& options);

// "STATE/korvane/changes.jsonl", or "" without a state folder.
std::string DefaultChangeLogPath(const platform::UserPlace& user);

// UTC now, as 2027-01-04T10:03:00Z ("" should the clock have no such time).
std::string UtcNow();

class CChangeLog {
public:
    // The log chosen, opened for adding; with --no-log one that records nothing. Fails with
    // "change log: why" (a file that cannot be opened or created, no state folder known).
    static Result<CChangeLog> Open(CommandContext& context, const ChangeLogOptions& options);

    // `record` with the time, the user and the host filled in, as one line; a failure is
    // told on stderr, once, with what it cost.
    void Record(CommandContext& context, ChangeRecord record);

private:
    std::shared_ptr<platform::IAppendFile> file;  // none: --no-log
    std::string path;
    platform::UserPlace user;
    std::shared_ptr<bool> failed = std::make_shared<bool>(false);
};

// A line for each row of `rows` whose change was asked for (its request went, or was to go).
void RecordChanges(CommandContext& context, CChangeLog& log, const std::vector<ApplyRow>& rows);

}  // namespace korvane::cli
