// SPDX-License-Identifier: MIT
#include "cli/plan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "cli/output.h"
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
        // The shortest form only, no surrogate, nothing beyond U+10FFFF: what every reader takes
        // for the same characters.
        const std::ptrdiff_t length = u >= 0xC2 && u <= 0xDF   ? 2
                                      : u >= 0xE0 && u <= 0xEF ? 3
                                      : u >= 0xF0 && u <= 0xF4 ? 4
                                                               : 0;
        if (length == 0 || end - at < length) return static_cast<std::size_t>(at - begin);
        const unsigned second = at[1];
        const unsigned least = u == 0xE0 ? 0xA0 : u == 0xF0 ? 0x90 : 0x80;
        const unsigned most = u == 0xED ? 0x9F : u == 0xF4 ? 0x8F : 0xBF;
        if (second < least || second > most) return static_cast<std::size_t>(at - begin);
        for (std::ptrdiff_t k = 2; k < length; ++k) {
            if ((at[k] & 0xC0) != 0x80) return static_cast<std::size_t>(at - begin);
        }
        at += length;
    }
    return std::string_view::npos;
}

// Line numbers of offsets that mostly grow, counted once.
class CLineCounter {
public:
    explicit CLineCounter(std::string_view text) : text(text) {}

    std::size_t At(std::size_t offset) {
        offset = std::min(offset, text.size());
        const auto newlines = [&](std::size_t from, std::size_t to) {
            return static_cast<std::size_t>(
                std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                           text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
        };
        if (offset >= counted) {
            line += newlines(counted, offset);
        } else {
            line -= newlines(offset, counted);
        }
        counted = offset;
        return line;
    }

private:
    std::string_view text;
    std::size_t counted = 0;
    std::size_t line = 1;
};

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
        rows.push_back({line, cell(0), cell(1), cell(2), cell(3), cell(4)});
    }
}

// The text as the JSON reader takes it, one character at a time, remembering how far it read:
// the reader tells no position but that of an error, and a row names the line it begins on.
class CReadMark {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CReadMark() = default;
    CReadMark(const char* at, const char** furthest) : at(at), furthest(furthest) {}
    reference operator*() const { return *at; }
    CReadMark& operator++() {
        if (++at > *furthest) *furthest = at;
        return *this;
    }
    CReadMark operator++(int) {
        CReadMark before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CReadMark& other) const { return at == other.at; }

private:
    const char* at = nullptr;
    const char** furthest = nullptr;
};

// At most this much of what the JSON reader last read goes into a message.
constexpr std::size_t kMostQuotedBytes = 40;

// `text` printable and cut short at a character's end.
std::string Excerpt(std::string_view text) {
    if (text.size() <= kMostQuotedBytes) return Printable(std::string(text));
    std::size_t cut = kMostQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return Printable(std::string(text.substr(0, cut))) + "...";
}

std::string Quoted(std::string_view text) {
    // Appended, not "'" + ...: GCC 12 at -O3 takes that for an overlapping copy (-Wrestrict).
    std::string quoted(1, '\'');
    quoted += Excerpt(text);
    quoted += '\'';
    return quoted;
}

// The JSON reader's message without its own position (the line is told instead) and with what
// it last read cut short: a hostile plan must not come back as a message of megabytes.
std::string JsonProblem(const nlohmann::json::exception& error, const std::string& lastRead) {
    std::string what = error.what();
    if (const std::size_t tag = what.find("] ");
        what.rfind("[json.exception.", 0) == 0 && tag != std::string::npos) {
        what.erase(0, tag + 2);
    }
    if (what.rfind("parse error at line ", 0) == 0) {
        if (const std::size_t colon = what.find(": "); colon != std::string::npos) {
            what.erase(0, colon + 2);
        }
    }
    const std::string read = "; last read: '" + lastRead + "'";
    if (const std::size_t at = what.find(read); at != std::string::npos) {
        what.replace(at, read.size(), "; last read: " + Quoted(lastRead));
    }
    return what;
}

constexpr int kMostJsonDepth = 16;  // room for what a tool adds to an item; no more

// The rows of a JSON plan as the reader meets them. Any failure stops the reading at once, so
// nothing of a hostile file is kept beyond its first fault.
class CJsonPlanReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit CJsonPlanReader(std::string_view text) : text(text), lines(text) {}

    Result<std::vector<PlanRow>> Read() {
        const bool read =
            nlohmann::json::sax_parse(CReadMark(text.data(), &furthest),
                                      CReadMark(text.data() + text.size(), &furthest), this);
        if (!read) return failure;
        return std::move(rows);
    }

    bool null() override { return Scalar(); }
    bool boolean(bool) override { return Scalar(); }
    bool number_integer(number_integer_t) override { return Scalar(); }
    bool number_unsigned(number_unsigned_t) override { return Scalar(); }
    bool number_float(number_float_t, const string_t&) override { return Scalar(); }
    bool binary(binary_t&) override { return Scalar(); }

    bool string(string_t& value) override {
        if (depth != kItemDepth || column < 0) return Scalar();
        const auto c = static_cast<std::size_t>(column);
        column = -1;
        if (value.find('\0') != std::string::npos) {
            return Fail(
                LineError(Line(), "\"" + Key(c) + "\" holds a NUL character; a plan is text"));
        }
        std::string& field = Field(c);
        field = Trimmed(value);
        if (field.size() > kMostFieldBytes) return Fail(Overlong(Line()));
        present[c] = true;
        return true;
    }

    bool start_object(std::size_t) override {
        if (depth != kPlanDepth && !Scalar()) return false;
        if (!Open()) return false;
        keys.emplace_back();
        if (depth == kItemDepth) {
            if (rows.size() >= kMostDevicesPerSearch) return Fail(TooMany(Line()));
            rows.push_back({Line(), {}, {}, {}, {}, {}});
            present.fill(false);
        }
        return true;
    }

    bool key(string_t& name) override {
        if (!keys.back().insert(name).second) {
            return Fail(LineError(Line(), "the key \"" + Excerpt(name) + "\" twice in one object"));
        }
        column = -1;
        if (depth != kItemDepth) return true;
        for (std::size_t c = 0; c < kColumns.size(); ++c) {
            if (name == Key(c)) column = static_cast<int>(c);
        }
        return true;
    }

    bool end_object() override {
        keys.pop_back();
        if (depth-- == kItemDepth) {
            for (std::size_t c = 0; c < kColumns.size(); ++c) {
                if (present[c]) continue;
                return Fail(
                    LineError(rows.back().line, "no \"" + Key(c) +
                                                    "\"; each item of a plan has mac, ip, mask, "
                                                    "gateway and dns"));
            }
        }
        return true;
    }

    bool start_array(std::size_t) override {
        if (depth != kTopDepth && !Scalar()) return false;
        return Open();
    }

    bool end_array() override {
        --depth;
        return true;
    }

    bool parse_error(std::size_t position, const std::string& lastRead,
                     const nlohmann::detail::exception& error) override {
        // The position counts the characters read, the one that failed included.
        const std::size_t line = lines.At(position == 0 ? 0 : position - 1);
        // 406: a number beyond a double, which the reader refuses as it finds it.
        return Fail(LineError(line, error.id == 406 ? "a number out of range: " + Quoted(lastRead)
                                                    : "not JSON: " + JsonProblem(error, lastRead)));
    }

private:
    static constexpr int kTopDepth = 0, kPlanDepth = 1, kItemDepth = 2;

    static std::string Key(std::size_t c) { return Lower(kColumns[c]); }

    std::string& Field(std::size_t c) {
        PlanRow& row = rows.back();
        std::string* const fields[] = {&row.mac, &row.ip, &row.mask, &row.gateway, &row.dns};
        return *fields[c];
    }

    // The line of the last character read.
    std::size_t Line() {
        const auto read = static_cast<std::size_t>(furthest - text.data());
        return lines.At(read == 0 ? 0 : read - 1);
    }

    bool Open() {
        if (++depth > kMostJsonDepth) {
            return Fail(LineError(Line(), "nested deeper than a plan's array of objects"));
        }
        return true;
    }

    // A value other than an item or a column's text: right only below the keys a tool keeps
    // of its own.
    bool Scalar() {
        if (depth == kTopDepth) return Fail(NotAPlan());
        if (depth == kPlanDepth) return Fail(LineError(Line(), "an item that is not an object"));
        if (depth == kItemDepth && column >= 0) {
            const std::string key = Key(static_cast<std::size_t>(column));
            return Fail(LineError(Line(), "\"" + key + "\" is not a text"));
        }
        return true;
    }

    Outcome NotAPlan() {
        return LineError(Line(),
                         "not a plan: a JSON plan is an array of objects, as search "
                         "--json writes it");
    }

    bool Fail(Outcome why) {
        failure = std::move(why);
        return false;
    }

    const std::string_view text;
    const char* furthest = text.data();  // past the last character read
    CLineCounter lines;
    int depth = kTopDepth;
    int column = -1;  // the column whose value comes next in an item, or none
    std::array<bool, kColumns.size()> present{};
    std::vector<std::set<std::string, std::less<>>> keys;  // of each object open
    std::vector<PlanRow> rows;
    Outcome failure = Outcome::Failed("not JSON");
};

Result<std::vector<PlanRow>> ParseJson(std::string_view text) {
    return CJsonPlanReader(text).Read();
}

}  // namespace

Result<std::vector<PlanRow>> ParsePlan(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (const std::size_t bad = FirstNonText(text); bad != std::string_view::npos) {
        return LineError(CLineCounter(text).At(bad), text[bad] == '\0'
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
