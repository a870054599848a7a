// SPDX-License-Identifier: MIT
#pragma once
// What apply tells of the rows of a plan: a line for each as checked, and the report once the
// changes are done, as a table or a JSON array.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "manager/plan_check.h"
#include "platform/sleeper.h"

namespace korvane::cli {

// A row of the plan as checked, and what sending its change came to.
struct ApplyRow : CheckedRow {
    std::optional<long long> elapsedMs;
    // Once sent.
    std::size_t change = 0;
    int requests = 0;
    platform::ISleeper::TimePoint sentAt{}, deadline{};
    // Its notice missed and a retry left: from this many ms after its request, the device's
    // answer decides whether it is asked again.
    std::optional<long long> retryCheckFrom;
};

// "line N  MAC  unchanged", "... change: ip A → B", "... not found", "... refused: why"
std::string PlanLine(const ApplyRow& row);
// `withVia`: with a column (a key) that names the relay of each row ("-", null: the local
// segment).
std::string ReportTable(const std::vector<ApplyRow>& rows, bool withVia);
std::string ReportJson(const std::vector<ApplyRow>& rows, bool withVia);

}  // namespace korvane::cli
