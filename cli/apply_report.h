// SPDX-License-Identifier: MIT
#pragma once
// What apply tells of the rows of a plan: a line for each as checked, and the report once the
// changes are done, as a table or a JSON array.

#include <string>
#include <vector>

#include "manager/apply_rows.h"

namespace korvane::cli {

// "line N  MAC  unchanged", "... change: ip A → B", "... not found", "... refused: why"
std::string PlanLine(const ApplyRow& row);
// `withVia`: with a column (a key) that names the relay of each row ("-", null: the local
// segment).
std::string ReportTable(const std::vector<ApplyRow>& rows, bool withVia);
std::string ReportJson(const std::vector<ApplyRow>& rows, bool withVia);

}  // namespace korvane::cli
