// SPDX-License-Identifier: MIT
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>

#include "manager/manager_endpoint.h"
#include "manager/plan_text.h"
#include "manager/shown_text.h"

namespace korvane::plan_text {
namespace {

std::string Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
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

std::string Quoted(std::string_view text) { return "'" + Excerpt(text) + "'"; }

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

    bool null() override {
        if (depth == kItemDepth && viaNext) {
            viaNext = false;  // the local segment, as search --json writes it
            return true;
        }
        return Scalar();
    }
    bool boolean(bool) override { return Scalar(); }
    bool number_integer(number_integer_t) override { return Scalar(); }
    bool number_unsigned(number_unsigned_t) override { return Scalar(); }
    bool number_float(number_float_t, const string_t&) override { return Scalar(); }
    bool binary(binary_t&) override { return Scalar(); }

    bool string(string_t& value) override {
        if (depth == kItemDepth && viaNext) {
            viaNext = false;
            if (value.find('\0') != std::string::npos) {
                return Fail(LineError(Line(), "\"via\" holds a NUL character; a plan is text"));
            }
            rows.back().via = Trimmed(value);
            if (rows.back().via.size() > kMostFieldBytes) return Fail(Overlong(Line()));
            return true;
        }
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
            rows.push_back({{}, Line(), {}, {}, rows.size() + 1});
            present.fill(false);
        }
        return true;
    }

    bool key(string_t& name) override {
        if (!keys.back().insert(name).second) {
            return Fail(LineError(Line(), "the key \"" + Excerpt(name) + "\" twice in one object"));
        }
        column = -1;
        viaNext = false;
        if (depth != kItemDepth) return true;
        viaNext = name == kViaColumn;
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
                return Fail(Outcome::Failed(RowPlace(rows.back()) + ": no \"" + Key(c) +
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
        if (depth == kItemDepth && viaNext) {
            return Fail(LineError(Line(), "\"via\" is neither a text nor null"));
        }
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
    int column = -1;       // the column whose value comes next in an item, or none
    bool viaNext = false;  // the via text comes next (null: the local segment)
    std::array<bool, kColumns.size()> present{};
    std::vector<std::set<std::string, std::less<>>> keys;  // of each object open
    std::vector<PlanRow> rows;
    Outcome failure = Outcome::Failed("not JSON");
};

}  // namespace

Result<std::vector<PlanRow>> ParseJson(std::string_view text) {
    return CJsonPlanReader(text).Read();
}

}  // namespace korvane::plan_text
