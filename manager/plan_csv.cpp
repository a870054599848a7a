// SPDX-License-Identifier: MIT
#include <algorithm>
#include <array>
#include <cstring>

#include "manager/manager_endpoint.h"
#include "manager/plan_text.h"
#include "manager/shown_text.h"

namespace korvane::plan_text {
namespace {

// RFC 4180 records, one at a time, fields separated by `separator`. On raw characters: a plan
// of every device a search lists is read at once even unoptimised.
class CCsvReader {
public:
    // `text` holds no NUL and one follows its end.
    CCsvReader(std::string_view text, char separator)
        : at(text.data()), end(text.data() + text.size()), separator(separator),
          stops{separator, '\n', '\r', '"', '\0'} {}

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
            if (fields.size() <= count) fields.emplace_back();
            if (const Outcome read = ReadField(fields[count]); !read) return read;
            ++count;
            if (at >= end) return true;
            if (*at == separator) {
                ++at;
                continue;
            }
            at += *at == '\n' ? 1 : 2;
            ++line;
            return true;
        }
    }

private:
    Outcome ReadField(std::string& field) {
        field.clear();
        if (at < end && *at == '"') {
            const std::size_t opened = line;
            for (++at;; ++at) {
                if (at >= end) return LineError(opened, "a quoted field that is never closed");
                if (*at == '"') {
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
        at += std::strcspn(at, stops);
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
        return *at == separator || *at == '\n' ||
               (end - at >= 2 && at[0] == '\r' && at[1] == '\n');
    }

    const char* at;
    const char* const end;
    const char separator;
    const char stops[5];
    std::size_t line = 1;
};

using ColumnAt = std::array<std::size_t, kColumns.size()>;

// Where each column is in the header's `count` fields; a column not named is at `count`.
Result<ColumnAt> HeaderColumns(const std::vector<std::string>& fields, std::size_t count,
                               std::size_t line) {
    ColumnAt at{};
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
    return at;
}

std::size_t ColumnsNamed(const ColumnAt& at, std::size_t count) {
    return static_cast<std::size_t>(
        std::count_if(at.begin(), at.end(), [count](std::size_t f) { return f != count; }));
}

// The separator whose header names the most columns: "," as search --csv writes it (and on a
// tie), ";" from a spreadsheet of a locale whose decimal mark is ",", or a tab. The header then
// says what it lacks, if anything.
char SeparatorOf(const std::string& text) {
    std::vector<std::string> fields;
    char best = ',';
    std::size_t bestNamed = 0;
    for (const char separator : {',', ';', '\t'}) {
        CCsvReader reader(text, separator);
        std::size_t count = 0;
        std::size_t line = 1;
        const Result<bool> header = reader.Next(fields, count, line);
        if (!header || !*header) continue;
        const Result<ColumnAt> at = HeaderColumns(fields, count, line);
        if (!at) continue;
        if (const std::size_t named = ColumnsNamed(*at, count); named > bestNamed) {
            best = separator;
            bestNamed = named;
        }
    }
    return best;
}

}  // namespace

Result<std::vector<PlanRow>> ParseCsv(std::string_view view) {
    const std::string text(view);  // for the NUL after its end
    CCsvReader reader(text, SeparatorOf(text));
    std::vector<std::string> fields;
    std::size_t count = 0;
    std::size_t line = 1;
    const Result<bool> header = reader.Next(fields, count, line);
    if (!header) return header.outcome();
    if (!*header) return LineError(1, "no header; a plan's first line names " + kColumnList);
    const Result<ColumnAt> columns = HeaderColumns(fields, count, line);
    if (!columns) return columns.outcome();
    const ColumnAt& at = *columns;
    std::size_t viaAt = count;
    for (std::size_t f = 0; f < count; ++f) {
        if (Lower(fields[f]) != kViaColumn) continue;
        if (viaAt != count) return LineError(line, "two columns named via");
        viaAt = f;
    }
    for (std::size_t c = 0; c < kColumns.size(); ++c) {
        if (at[c] == count) {
            return LineError(line, std::string("no ") + kColumns[c] +
                                       " column; a plan is CSV whose header names " +
                                       kColumnList + " (as search --csv writes it), or the "
                                       "JSON array of search --json");
        }
    }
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
        // search --csv guards a device's text against a spreadsheet; the plan is the text.
        const auto cell = [&](std::size_t c) {
            return std::string(FromFormulaSafe(fields[at[c]]));
        };
        rows.push_back(
            {{cell(1), cell(2), cell(3), cell(4)},
             line,
             cell(0),
             viaAt == width ? std::string() : std::string(FromFormulaSafe(fields[viaAt]))});
    }
}

}  // namespace korvane::plan_text
