// SPDX-License-Identifier: MIT
#include "cli/output.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <unordered_map>

#include "base/display_width.h"
#include "base/text_join.h"
#include "base/utf.h"

namespace korvane::cli {
namespace {

// `elapsed`: with the time to its answer; a plan's row has none.
nlohmann::ordered_json DeviceJson(const FoundDevice& d, bool elapsed = true) {
    // Keys in the table's column order, as a reader of the raw text expects them.
    nlohmann::ordered_json json = {{"mac", d.mac},         {"ip", d.ip},   {"mask", d.mask},
                                   {"gateway", d.gateway}, {"dns", d.dns}};
    if (elapsed) json["elapsed_ms"] = d.elapsed.count();
    // Three cases: via unset leaves the key out, an empty one (the local segment) becomes null,
    // and a relay is written as its text.
    if (d.via) json["via"] = d.via->empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(*d.via);
    return json;
}

// The via column's text: the relay, or "-" for the local segment.
std::string ViaText(const FoundDevice& d) {
    return d.via && !d.via->empty() ? Printable(*d.via) : "-";
}

// Escaped as ASCII: DEL and C1 controls would otherwise reach the terminal as they are.
std::string JsonText(const nlohmann::ordered_json& json, bool pretty) {
    // An indent of -1 puts everything on one line; the last argument asks for ASCII escapes.
    return json.dump(pretty ? 2 : -1, ' ', true) + "\n";
}

std::string Table(const std::vector<FoundDevice>& devices, bool via) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"MAC", "IP", "mask", "gateway", "dns"});
    // The heading and the rows must gain the column together, since TableText pairs cells by
    // index.
    if (via) rows.back().push_back("via");
    for (const auto& d : devices) {
        rows.push_back({Printable(d.mac), Printable(d.ip), Printable(d.mask), Printable(d.gateway),
                        Printable(d.dns)});
        if (via) rows.back().push_back(ViaText(d));
    }
    return TableText(rows);
}

}  // namespace

std::string CsvField(const std::string& text) {
    // The spreadsheet that a plan is edited in must not run what a forged device sent.
    const std::string cell = FormulaSafe(Printable(text));
    // Space at either end is put in quotes, because some CSV readers strip it from a bare field.
    const bool padded = !cell.empty() && (cell.front() == ' ' || cell.front() == '\t' ||
                                          cell.back() == ' ' || cell.back() == '\t');
    if (!padded && cell.find_first_of(",\"") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        // A quote inside the field is doubled, as CSV asks: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Fills lines greedily and breaks between parts where it can, inside a part only when it must.
// With lead "x: ", parts aa, bb and cc, indent 4, separator ", " and 10 columns, the first line is
// "x: aa, bb," and the second holds cc after four spaces.
std::string Wrapped(const std::string& lead, const std::vector<std::string>& parts,
                    std::size_t indent, const std::string& separator, std::size_t columns) {
    std::string glue = separator;
    // What stays at the end of a broken line: ", " leaves a comma. For a separator of spaces only,
    // nothing is found, npos + 1 is 0, and the glue becomes empty.
    glue.erase(glue.find_last_not_of(' ') + 1);
    const std::string margin(indent, ' ');
    std::string out;
    std::string line = lead;
    // The two flags differ only at the start: the lead is bare but not fresh, so a break right
    // after it is allowed, while a break on a fresh line would print an empty one.
    bool bare = true;    // no part on the line yet
    bool fresh = false;  // nothing but the margin on it
    const auto fits = [&](const std::string& on, const std::string& between,
                          const std::string& text) {
        return DisplayWidth(on) + DisplayWidth(between) + DisplayWidth(text) <= columns;
    };
    const auto breakLine = [&](const std::string& end) {
        line += end;
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + '\n';
        line = margin;
        bare = fresh = true;
    };
    for (const std::string& part : parts) {
        const std::string between = bare ? "" : separator;
        if (fits(line, between, part)) {
            line += between + part;
            bare = fresh = false;
            continue;
        }
        // The part fits on a line of its own, so it moves there whole. On a fresh line this is the
        // test that has just failed, so it is skipped.
        if (!fresh && fits(margin, "", part)) {
            breakLine(bare ? "" : glue);
            line += part;
            bare = fresh = false;
            continue;
        }
        // Too long for a line of its own: from a line of its own on, broken between its
        // words, a word never.
        if (!bare) breakLine(glue);
        // The bound includes the size, so an empty part, or one ending in a space, still yields
        // its last empty word. After that, at is size + 1 and the loop ends.
        for (std::size_t at = 0; at <= part.size();) {
            std::size_t end = part.find(' ', at);
            if (end == std::string::npos) end = part.size();
            const std::string word = part.substr(at, end - at);
            const bool first = at == 0;
            // A word wider than the line is still written whole, since a bare line is not broken
            // again.
            if (!bare && !fits(line, first ? "" : " ", word)) breakLine("");
            line += (first || fresh ? "" : " ") + word;
            bare = fresh = false;
            at = end + 1;
        }
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return out + line + '\n';
}

std::string MessageLines(const std::string& message, std::size_t columns) {
    return Wrapped("korvanectl: ", {message}, 4, ", ", columns);
}

std::string TableText(const std::vector<std::vector<std::string>>& cells, bool trimmed,
                      std::size_t columns) {
    std::vector<std::size_t> widths;
    for (const auto& row : cells) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Counted in display columns and not in bytes, so that wide or multi-byte characters
            // keep the columns aligned.
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
        }
    }
    // The columns that fit a line; the rest go below, each named by its heading.
    std::size_t shown = widths.empty() ? 0 : 1;
    // The first column is shown however wide it is. With widths 17, 15 and 15 and 40 columns, the
    // second brings the line to 34 and the third would need 51, so two are shown.
    for (std::size_t used = widths.empty() ? 0 : widths[0];
         shown < widths.size() && used + 2 + widths[shown] <= columns; ++shown) {
        used += 2 + widths[shown];
    }
    // Lines below a row start under the second column, which leaves the first one easy to scan.
    const std::size_t indent = widths.size() > 1 ? widths[0] + 2 : 4;
    std::string out;
    for (std::size_t r = 0; r < cells.size(); ++r) {
        const auto& row = cells[r];
        std::string line;
        const std::size_t onLine = std::min(row.size(), shown);
        for (std::size_t c = 0; c < onLine; ++c) {
            line += row[c];
            // The last cell on the line is not padded. The subtraction cannot go below zero,
            // because each width is the largest in its column.
            if (c + 1 < onLine) line += std::string(widths[c] - DisplayWidth(row[c]) + 2, ' ');
        }
        if (trimmed || onLine < row.size()) line.erase(line.find_last_not_of(' ') + 1);
        // The heading row is printed without the columns that did not fit; their names appear with
        // the values below each row instead.
        if (onLine == row.size() || r == 0) {
            out += line + '\n';
            continue;
        }
        std::vector<std::string> below;
        // The heading is looked up by the same index, so cells[0] must be at least as long as any
        // row that goes on below.
        for (std::size_t c = onLine; c < row.size(); ++c) {
            // "-" says none, as nothing does: a local device's via.
            if (!row[c].empty() && row[c] != "-") below.push_back(cells[0][c] + " " + row[c]);
        }
        out += line + '\n';
        if (!below.empty()) out += Wrapped(std::string(indent, ' '), below, indent, "  ", columns);
    }
    return out;
}

std::string SettingsText(const FoundDevice& d) {
    return korvane::SettingsText(d, Printable);
}

std::vector<std::string> SharedAddressWarnings(const std::vector<FoundDevice>& devices) {
    std::unordered_map<std::string, std::vector<std::size_t>> byIp;
    // Keeps the addresses in the order they first appear, which iterating over the unordered map
    // would not give.
    std::vector<std::string> order;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        auto& rows = byIp[devices[i].ip];
        if (rows.empty()) order.push_back(devices[i].ip);
        rows.push_back(i);
    }
    // A hostile segment must not turn into pages of warnings.
    constexpr std::size_t kMostLines = 16, kMostMacs = 8;
    std::vector<std::string> warnings;
    std::size_t shared = 0;
    for (const std::string& ip : order) {
        const auto& rows = byIp[ip];
        // The count rises only for addresses with two or more devices, and keeps rising past the
        // limit for the closing line: 20 such addresses give 16 lines and "4 more addresses".
        if (rows.size() < 2 || ++shared > kMostLines) continue;
        std::string macs =
            Join(std::span(rows).first(std::min(rows.size(), kMostMacs)), ", ",
                 [&devices](std::size_t row) { return Printable(devices[row].mac); });
        // Ten devices on one address show 8 MACs and then " and 2 more".
        if (rows.size() > kMostMacs) macs += " and " + std::to_string(rows.size() - kMostMacs) + " more";
        warnings.push_back(std::to_string(rows.size()) + " devices answer with " + Printable(ip) +
                           ": " + macs);
    }
    if (shared > kMostLines) {
        warnings.push_back(std::to_string(shared - kMostLines) +
                           " more addresses answer from two or more devices each");
    }
    return warnings;
}

std::string JsonLine(const FoundDevice& device) { return JsonText(DeviceJson(device), false); }

namespace {

std::string Rendered(const std::vector<FoundDevice>& devices, OutputFormat format, bool pretty,
                     bool via, bool elapsed) {
    switch (format) {
        case OutputFormat::Json: {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            // Each device is copied so that its via can be set without touching the caller's list.
            // When the column is asked for, an unset via becomes empty and so null, and every
            // object has the key.
            for (FoundDevice d : devices) {
                if (via && !d.via) d.via = "";
                list.push_back(DeviceJson(d, elapsed));
            }
            return JsonText(list, pretty);
        }
        case OutputFormat::Csv: {
            // The heading must list the columns in the order the loop below writes them, with the
            // same two conditions.
            std::string out = std::string("MAC,IP,mask,gateway,dns") + (elapsed ? ",elapsed_ms" : "") +
                              (via ? ",via\n" : "\n");
            for (const auto& d : devices) {
                out += CsvField(d.mac) + ',' + CsvField(d.ip) + ',' + CsvField(d.mask) + ',' +
                       CsvField(d.gateway) + ',' + CsvField(d.dns);
                if (elapsed) out += ',' + std::to_string(d.elapsed.count());
                if (via) out += ',' + CsvField(d.via.value_or(""));
                out += '\n';
            }
            return out;
        }
        case OutputFormat::Table:
            // The table shows no elapsed time, so that flag has no effect on this path.
            break;
    }
    return Table(devices, via);
}

}  // namespace

std::string RenderDevices(const std::vector<FoundDevice>& devices, OutputFormat format,
                          bool pretty, bool via) {
    return Rendered(devices, format, pretty, via, true);
}

std::string RenderPlan(const std::vector<FoundDevice>& rows, OutputFormat format, bool via) {
    // A plan's rows are not answers from devices, so the elapsed time is left out, and its JSON is
    // written on one line.
    return Rendered(rows, format, false, via, false);
}

}  // namespace korvane::cli
