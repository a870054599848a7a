// SPDX-License-Identifier: MIT
#pragma once
// A plan for `apply`: the desired settings of each device, in the CSV or the JSON that a search
// writes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipv4_settings.h"
#include "base/outcome.h"

namespace korvane {

// One row of a plan, its texts as written (UTF-8, unchecked).
struct PlanRow : Ipv4Settings {
    std::size_t line = 0;  // where the row begins in the file, from 1
    std::string mac;
    // The relay its device is behind, as search --via writes it; "" (or "-"): the local segment.
    std::string via{};
    std::size_t item = 0;  // its place in a JSON array, from 1; 0: a CSV row
};

// A plan holds at most as many rows as a search lists devices.
inline constexpr std::size_t kMostPlanBytes = 32u << 20;
// Longer than any setting a device could carry.
inline constexpr std::size_t kMostFieldBytes = 64;

// The rows of a plan: CSV with a header that names the columns MAC, IP, mask, gateway and dns
// (in any order and letter case; others such as elapsed_ms ignored; RFC 4180 quoting, CRLF or
// LF, an optional UTF-8 BOM; a cell as search --csv guards it against a spreadsheet reads as
// the text it guards), or a JSON array of objects with the keys mac, ip, mask, gateway and dns,
// each row numbered by its place in the array (a plan as search --json writes it is one line).
// A via column or key (a text, or null for the local
// segment), as search --via writes it, is read when present. A failure, whatever the text, says
// "line N: why" in one short line, N a line of the text, or "item N: why" for an object
// without a column.
Result<std::vector<PlanRow>> ParsePlan(std::string_view text);

// Where a message finds the row: "line N" of a CSV plan, "item N" of a JSON one.
std::string RowPlace(const PlanRow& row);

// The whole plan at `path` (UTF-8; "-": standard input), or why not: it cannot be opened or
// read, or it is larger than kMostPlanBytes.
Result<std::string> ReadPlanFile(const std::string& path);

}  // namespace korvane
