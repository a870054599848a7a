// SPDX-License-Identifier: MIT
#pragma once
// What korvanectl prints of the devices a search lists: a table, CSV or JSON, with every text
// from a device made safe for a terminal.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "manager/device_roster.h"
#include "manager/found_device.h"
#include "manager/shown_text.h"

namespace korvane::cli {

enum class OutputFormat { Table, Json, Csv };

// One CSV field of `text`: printable, formula-safe, and quoted when it holds a comma or a quote
// or begins or ends with a space or a tab (which a reader would trim otherwise).
std::string CsvField(const std::string& text);

// "ip A, mask M, gateway G, dns D", printable.
std::string SettingsText(const FoundDevice& device);

// One line for each IP address that two or more MAC texts answer with, in the order of their
// first answers: "N devices answer with A: mac, mac".
std::vector<std::string> SharedAddressWarnings(const std::vector<FoundDevice>& devices);

// The width of a terminal that every line korvanectl prints keeps within.
inline constexpr std::size_t kScreenColumns = 80;

// `lead`, then `parts` joined by `separator` as long as they fit `columns`; a part that does not
// begins a line of `indent` spaces (the separator's comma, if it has one, left at the end of
// the line before), and one too long for such a line is broken between its words.
std::string Wrapped(const std::string& lead, const std::vector<std::string>& parts,
                    std::size_t indent, const std::string& separator = ", ",
                    std::size_t columns = kScreenColumns);

// "korvanectl: " and `message`, broken between its words to fit `columns`, the lines after the
// first indented: a warning that lists many MACs.
std::string MessageLines(const std::string& message, std::size_t columns = kScreenColumns);

// `cells` as columns each as wide as its widest text on screen, two spaces apart, the last
// column unpadded; `trimmed`: without the spaces an empty last cell would leave at a line's end.
// The first row is the headings. Columns beyond `columns` go on a line below each row, under
// its second column, each cell after its heading ("dns 10.1.1.1  via 10.2.0.1:5002"); an
// empty cell or "-" there is left out.
std::string TableText(const std::vector<std::vector<std::string>>& cells, bool trimmed = false,
                      std::size_t columns = kScreenColumns);

// One JSON object on one line, as --stream prints each device.
std::string JsonLine(const FoundDevice& device);
// The whole listing; `pretty` indents the JSON.
// `via`: with the via column (table, CSV) or key (JSON) of a search through relays.
std::string RenderDevices(const std::vector<FoundDevice>& devices, OutputFormat format,
                          bool pretty = false, bool via = false);
// A plan as apply reads it, each row a device's new settings: the listing without elapsed_ms.
std::string RenderPlan(const std::vector<FoundDevice>& rows, OutputFormat format, bool via);

}  // namespace korvane::cli
