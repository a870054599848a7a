// SPDX-License-Identifier: MIT
#pragma once
// A device's or a plan's texts as a manager shows them: safe for a terminal, and as a
// spreadsheet keeps them.

#include <string>
#include <string_view>

namespace korvane {

// `text` (valid UTF-8) with every character that could drive a terminal, break a line or
// reorder what follows it replaced by '?'.
std::string Printable(std::string text);

// The first characters by which a spreadsheet takes a cell for a formula.
inline constexpr std::string_view kFormulaLeads = "=+-@\t\r";
// `text` as a spreadsheet shows it as text: when it begins with one of kFormulaLeads after any
// apostrophes, with one apostrophe more in front, so that every text reads back as it was.
std::string FormulaSafe(std::string_view text);
// What FormulaSafe made `cell` from: the apostrophe it added removed again, any other text
// unchanged.
std::string_view FromFormulaSafe(std::string_view cell);

}  // namespace korvane
