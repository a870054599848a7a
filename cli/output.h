// SPDX-License-Identifier: MIT
#pragma once
// What korvanectl prints of the devices a search lists: a table, CSV or JSON, with every text
// from a device made safe for a terminal.

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manager/device_roster.h"
#include "protocol/discovery_packet.h"

namespace korvane::cli {

enum class OutputFormat { Table, Json, Csv };

// One listed device, its texts as the window shows them, in UTF-8.
struct FoundDevice {
    std::string mac, ip, mask, gateway, dns;
    std::chrono::milliseconds elapsed{0};  // from the request to its first reply
    // Only when relays were asked: the relay ("A.B.C.D:PORT") it came through, "" for the
    // local segment.
    std::optional<std::string> via{};
};
FoundDevice ShownDevice(const ListedDevice& device, std::chrono::milliseconds elapsed = {});

// `text` (valid UTF-8) with every character that could drive a terminal, break a line or
// reorder what follows it replaced by '?'.
std::string Printable(std::string text);
// One CSV field of `text`: printable, formula-safe, and quoted when it holds a comma or a quote
// or begins or ends with a space or a tab (which a reader would trim otherwise).
std::string CsvField(const std::string& text);

// The first characters by which a spreadsheet takes a cell for a formula.
inline constexpr std::string_view kFormulaLeads = "=+-@\t\r";
// `text` as a spreadsheet shows it as text: when it begins with one of kFormulaLeads after any
// apostrophes, with one apostrophe more in front, so that every text reads back as it was.
std::string FormulaSafe(std::string_view text);
// What FormulaSafe made `cell` from: the apostrophe it added removed again, any other text
// unchanged.
std::string_view FromFormulaSafe(std::string_view cell);

// "ip A, mask M, gateway G, dns D", printable.
std::string SettingsText(const FoundDevice& device);

// One line for each IP address that two or more MAC texts answer with, in the order of their
// first answers: "N devices answer with A: mac, mac".
std::vector<std::string> SharedAddressWarnings(const std::vector<FoundDevice>& devices);

// One JSON object on one line, as --stream prints each device.
std::string JsonLine(const FoundDevice& device);
// The whole listing; `pretty` indents the JSON.
// `via`: with the via column (table, CSV) or key (JSON) of a search through relays.
std::string RenderDevices(const std::vector<FoundDevice>& devices, OutputFormat format,
                          bool pretty = false, bool via = false);
// What a search prints for these replies, taken in this order with elapsed times of 0.
std::string RenderReplies(std::span<const DiscoveryPacket> replies, OutputFormat format);

}  // namespace korvane::cli
