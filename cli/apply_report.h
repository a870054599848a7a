// SPDX-License-Identifier: MIT
#pragma once
// What apply tells of the rows of a plan: a line for each as checked, a line for each change as
// it is done, and the sum of it; or the report as a JSON array.

#include <chrono>
#include <string>
#include <vector>

#include "manager/apply_rows.h"

namespace korvane::cli {

// The widths that line up the rows' lines, whatever row is told: its place and its MAC.
struct RowColumns {
    std::size_t place = 0, mac = 0;
};
RowColumns ColumnsOf(const std::vector<ApplyRow>& rows);

// "line  3  MAC  unchanged", "... change: ip A → B, ...", "... not found", "... refused: why";
// what does not fit a screen's line goes on to lines below its text.
std::string PlanLine(const ApplyRow& row, const RowColumns& columns);
// Once its change is done: "... verified after 3.2 s", "... failed: why", "... refused: why",
// "... interrupted: why", and the relay it went through.
std::string DoneLine(const ApplyRow& row, const RowColumns& columns);
// "12 verified, 0 failed, 0 refused in 36.4 s", and the other outcomes that any row has.
std::string SummaryLine(const std::vector<ApplyRow>& rows, std::chrono::milliseconds took);
// `withVia`: with a key that names the relay of each row (null: the local segment).
std::string ReportJson(const std::vector<ApplyRow>& rows, bool withVia);

}  // namespace korvane::cli
