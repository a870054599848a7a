// SPDX-License-Identifier: MIT
#include "cli/plan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "manager/manager_endpoint.h"

namespace korvane::cli {
namespace {

// Turns the bytes of a plan into PlanRows, each with the line it begins on. ParsePlan drops a BOM,
// refuses what is not text and sends a text that begins with '[' to ParseJson, any other to
// ParseCsv; their failures go through LineError and so name a line. ReadPlanFile only loads the
// bytes and parses nothing. The order of kColumns is also the order in which both parsers fill the
// fields of PlanRow after `line`, so a change to one needs the same change to the other.
constexpr std::array<const char*, 5> kColumns = {"MAC", "IP", "mask", "gateway", "dns"};
const std::string kColumnList = "MAC, IP, mask, gateway and dns";

Outcome LineError(std::size_t line, const std::string& why) {
    return Outcome::Failed("line " + std::to_string(line) + ": " + why);
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return lower;
}

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Where `text` stops being UTF-8 without NUL bytes: a plan is text, and a binary file is told
// apart before any of it is taken for a row. npos: nowhere.
std::size_t FirstNonText(std::string_view text) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    for (const unsigned char* at = begin; at < end;) {
        // Eight ASCII bytes without a NUL at a time: a large plan is checked at once.
        if (end - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, sizeof word);
            constexpr std::uint64_t kHigh = 0x8080808080808080ULL, kOnes = 0x0101010101010101ULL;
            // The first test wants every byte below 0x80. In the second a zero byte shows by its
            // borrow: 0x00 - 0x01 leaves 0xFF, whose high bit survives the mask, while 0x41 - 0x01
            // = 0x40 has none. A word that fails is not refused yet; the code below finds the
            // exact place byte by byte.
            if ((word & kHigh) == 0 && ((word - kOnes) & ~word & kHigh) == 0) {
                at += 8;
                continue;
            }
        }
        const unsigned u = *at;
        if (u != 0 && u < 0x80) {
            ++at;
            continue;
        }
        // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. NUL, a
        // continuation byte such as 0x80 and 0xF8 or above match nothing and get 0, which the next
        // test refuses.
        const std::ptrdiff_t length = u == 0 ? 0 : (u >> 5) == 6 ? 2 : (u >> 4) == 14 ? 3
                                                 : (u >> 3) == 30 ? 4 : 0;
        if (length == 0 || end - at < length) return static_cast<std::size_t>(at - begin);
        for (std::ptrdiff_t k = 1; k < length; ++k) {
            if ((at[k] & 0xC0) != 0x80) return static_cast<std::size_t>(at - begin);
        }
        at += length;
    }
    return std::string_view::npos;
}

std::size_t LineAt(std::string_view text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(
                   std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(offset, text.size())),
                              '\n'));
}

Outcome TooMany(std::size_t line) {
    return LineError(line, "more than " + std::to_string(kMostDevicesPerSearch) +
                               " rows; a search lists at most that many devices");
}

Outcome Overlong(std::size_t line) {
    return LineError(line, "a field longer than " + std::to_string(kMostFieldBytes) +
                               " bytes; no setting of a device is that long");
}

// RFC 4180 records, one at a time. On raw characters: a plan of every device a search lists is
// read at once even unoptimised.
class CCsvReader {
public:
    // `text` holds no NUL and one follows its end.
    explicit CCsvReader(std::string_view text)
        : at(text.data()), end(text.data() + text.size()) {}

    // False at the end; blank lines are skipped. `fields` keeps its strings from record to
    // record.
    Result<bool> Next(std::vector<std::string>& fields, std::size_t& count, std::size_t& startLine) {
        count = 0;
        for (;;) {
            if (at < end && *at == '\n') {
                ++at;
            } else if (end - at >= 2 && at[0] == '\r' && at[1] == '\n') {
                at += 2;
            } else {
                break;
            }
            ++line;
        }
        if (at >= end) return false;
        startLine = line;
        for (;;) {
            // A record holds no more fields than a line of the longest plausible header.
            if (count == 64) return LineError(line, "more than 64 fields");
            // The vector grows but never shrinks. After a shorter record the later strings are
            // stale, so callers go by `count`, not by fields.size().
            if (fields.size() <= count) fields.emplace_back();
            if (const Outcome read = ReadField(fields[count]); !read) return read;
            ++count;
            // A last record needs no line break. With "a," at the end of the text the loop runs
            // once more and reads an empty second field before it stops here, so `count` is 2.
            if (at >= end) return true;
            if (*at == ',') {
                ++at;
                continue;
            }
            // ReadField succeeds only at a comma, a line break or the end, so what stands here is
            // LF or CRLF, one byte or two.
            at += *at == '\n' ? 1 : 2;
            ++line;
            return true;
        }
    }

private:
    // Leaves `at` on what follows the field. Quoted text keeps its blanks, commas and line breaks;
    // unquoted text loses the blanks around it. The opening quote must be the field's first
    // character: after a blank it counts as a quote inside a field.
    Outcome ReadField(std::string& field) {
        field.clear();
        if (at < end && *at == '"') {
            const std::size_t opened = line;
            for (++at;; ++at) {
                if (at >= end) return LineError(opened, "a quoted field that is never closed");
                if (*at == '"') {
                    // A doubled quote stands for one: in "a""b" the first of the pair is stepped
                    // over and the second appended, which gives a"b.
                    if (end - at < 2 || at[1] != '"') {
                        ++at;
                        break;
                    }
                    ++at;
                }
                if (*at == '\n') ++line;
                field += *at;
                if (field.size() > kMostFieldBytes) return Overlong(opened);
            }
            if (at < end && !AtFieldEnd()) {
                return LineError(line, "text after the closing quote of a field");
            }
            return Outcome::Done();
        }
        const char* const start = at;
        // The text ends with a NUL and holds none before it: the C library finds the end.
        at += std::strcspn(at, ",\n\r\"");
        if (at < end && *at == '"') return LineError(line, "a quote inside a field without quotes");
        if (at < end && *at == '\r' && !AtFieldEnd()) {
            return LineError(line, "a carriage return without a line feed");
        }
        const char* first = start;
        const char* last = at;
        while (first < last && (*first == ' ' || *first == '\t')) ++first;
        while (last > first && (last[-1] == ' ' || last[-1] == '\t')) --last;
        if (last - first > static_cast<std::ptrdiff_t>(kMostFieldBytes)) return Overlong(line);
        field.assign(first, last);
        return Outcome::Done();
    }

    bool AtFieldEnd() const {
        return *at == ',' || *at == '\n' || (end - at >= 2 && at[0] == '\r' && at[1] == '\n');
    }

    const char* at;
    const char* const end;
    // The line `at` stands on. Next and ReadField must count each line feed they pass, or the line
    // numbers of errors and rows drift.
    std::size_t line = 1;
};

Result<std::vector<PlanRow>> ParseCsv(std::string_view view) {
    const std::string text(view);  // for the NUL after its end
    CCsvReader reader(text);
    std::vector<std::string> fields;
    std::size_t count = 0;
    std::size_t line = 1;
    const Result<bool> header = reader.Next(fields, count, line);
    if (!header) return header.outcome();
    if (!*header) return LineError(1, "no header; a plan's first line names " + kColumnList);
    std::array<std::size_t, kColumns.size()> at{};
    // No column has the index `count`, so it marks a name not found yet: with a header of six
    // fields the indexes are 0 to 5, and 6 means missing. The same mark reveals a name that comes
    // twice.
    at.fill(count);
    for (std::size_t f = 0; f < count; ++f) {
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            if (Lower(fields[f]) != Lower(kColumns[c])) continue;
            if (at[c] != count) {
                return LineError(line, std::string("two columns named ") + kColumns[c]);
            }
            at[c] = f;
        }
    }
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        if (at[c] == count) {
            return LineError(line, std::string("no ") + kColumns[c] +
                                       " column; a plan is CSV whose header names " +
                                       kColumnList + " (as search --csv writes it), or the "
                                       "JSON array of search --json");
        }
    }
    // Kept apart because each Next overwrites `count`. The width includes ignored columns, so the
    // indexes in `at` are valid for every record that passes the test below.
    const std::size_t width = count;
    std::vector<PlanRow> rows;
    for (;;) {
        const Result<bool> record = reader.Next(fields, count, line);
        if (!record) return record.outcome();
        if (!*record) return rows;
        if (count != width) {
            return LineError(line, std::to_string(count) + " fields; the header has " +
                                       std::to_string(width));
        }
        if (rows.size() >= kMostDevicesPerSearch) return TooMany(line);
        rows.push_back({line, fields[at[0]], fields[at[1]], fields[at[2]], fields[at[3]],
                        fields[at[4]]});
    }
}

// The line each item of the top-level array begins on; checked for depth on the way, as the
// JSON reader itself is not told how deep a hostile file nests.
Result<std::vector<std::size_t>> ItemLines(std::string_view text) {
    std::vector<std::size_t> lines;
    std::size_t line = 1;
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (inString) {
            // Skips the escaped character, so that the quote in \" does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // Depth 1 is directly inside the top-level array. In [{"mac":"x"}] the '[' is met at
            // depth 0 and lists nothing, the '{' at depth 1 and lists its line.
            if (depth == 1) {
                if (lines.size() >= kMostDevicesPerSearch) return TooMany(line);
                lines.push_back(line);
            }
            // Room for what a tool adds to an item; no more.
            if (++depth > 16) return LineError(line, "nested deeper than a plan's array of objects");
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (depth == 1 && c != ',' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            // Catches numbers, true, false and null. A text as an item passes here unlisted, and
            // ParseJson then finds more items than lines.
            return LineError(line, "an item that is not an object");
        }
    }
    return lines;
}

Result<std::vector<PlanRow>> ParseJson(std::string_view text) {
    // Goes first, so that depth and number of items are bounded before the library builds a value
    // from them.
    const auto lines = ItemLines(text);
    if (!lines) return lines.outcome();
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // The library counts bytes from 1 and gives 0 when it has no position, while LineAt takes
        // an offset from 0.
        return LineError(LineAt(text, e.byte == 0 ? 0 : e.byte - 1),
                         "not JSON: " + std::string(e.what()));
    }
    if (!json.is_array() || json.size() != lines->size()) {
        return LineError(1, "not a plan: a JSON plan is an array of objects, as search --json "
                            "writes it");
    }
    std::vector<PlanRow> rows;
    rows.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const std::size_t line = (*lines)[i];
        const nlohmann::json& item = json[i];
        if (!item.is_object()) return LineError(line, "an item that is not an object");
        std::array<std::string, kColumns.size()> values;
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            // Unlike the header of a CSV plan, the keys must be in lower case: an item with "MAC"
            // but no "mac" is refused.
            const std::string key = Lower(kColumns[c]);
            const auto found = item.find(key);
            if (found == item.end()) {
                return LineError(line, "no \"" + key + "\"; each item of a plan has mac, ip, "
                                       "mask, gateway and dns");
            }
            if (!found->is_string()) return LineError(line, "\"" + key + "\" is not a text");
            values[c] = Trimmed(found->get<std::string>());
            if (values[c].size() > kMostFieldBytes) return Overlong(line);
        }
        rows.push_back({line, values[0], values[1], values[2], values[3], values[4]});
    }
    return rows;
}

}  // namespace

Result<std::vector<PlanRow>> ParsePlan(std::string_view text) {
    // Has to come before the look for '[', or a JSON plan with a BOM would be taken for CSV. A BOM
    // holds no line feed, so line numbers do not change.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Also gives CCsvReader the text without NUL bytes that its strcspn call relies on.
    if (const std::size_t bad = FirstNonText(text); bad != std::string_view::npos) {
        return LineError(LineAt(text, bad), text[bad] == '\0'
                                                ? "a NUL byte: a plan is a text file"
                                                : "not UTF-8 text: a plan is a text file");
    }
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return LineError(1, "an empty plan; it is CSV whose header names " + kColumnList +
                                ", or a JSON array");
    }
    if (text[first] == '[') return ParseJson(text);
    return ParseCsv(text);
}

Result<std::string> ReadPlanFile(const std::string& path) {
    std::ifstream file;
    if (path != "-") {
        // From UTF-8 whatever the system's code page.
        file.open(std::filesystem::path(std::u8string(path.begin(), path.end())),
                  std::ios::binary);
        if (!file) return Outcome::Failed("cannot be opened");
    }
    std::istream& stream = path == "-" ? std::cin : file;
    std::string text;
    std::array<char, 65536> chunk{};
    while (stream) {
        stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        text.append(chunk.data(), static_cast<std::size_t>(stream.gcount()));
        // Tested after each chunk, so an endless input is stopped with at most one chunk over the
        // limit in memory.
        if (text.size() > kMostPlanBytes) {
            return Outcome::Failed("larger than " + std::to_string(kMostPlanBytes >> 20) +
                                   " MiB; a plan of every device a search lists is far smaller");
        }
    }
    // The end of the input sets the fail bit too, so only the bad bit tells a read error from a
    // normal end.
    if (stream.bad()) return Outcome::Failed("cannot be read");
    return text;
}

}  // namespace korvane::cli
