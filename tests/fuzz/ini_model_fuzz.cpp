// SPDX-License-Identifier: MIT
// libFuzzer target: the profile text model against a plain one written from the format's rules
// alone, on texts of a small alphabet (each input byte picks a character) so that sections,
// keys, quotes, comments and every line end turn up often. The first byte picks a write. Both
// must give the same names and values before the write, and after it the plain model must read
// the written value and every other entry as before.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ini_text.h"
#include "base/utf.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using korvane::CIniText;
using korvane::IniWrite;
using korvane::fuzz::Require;

constexpr std::string_view kAlphabet =
    "[]=;'\" \t\r\n\x1A"
    "aAbBkKxX1";
const std::vector<std::string> kSections = {"a", "A", " b ", "ab", "x", ""};
const std::vector<std::string> kKeys = {"k", "K", "kx", " b", ""};
const std::vector<std::string> kValues = {"1", "'q'", "", "a b", "\"x", "b \t"};

bool Blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1A'; }
std::string Trim(std::string s) {
    while (!s.empty() && Blank(s.front())) s.erase(s.begin());
    while (!s.empty() && Blank(s.back())) s.pop_back();
    return s;
}
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}
std::string Name(const std::string& s) { return Lower(Trim(s)); }

// The format as a reader sees it: lines end at CR LF, CR or LF; a trimmed line starting with
// ';' is a comment; one starting with '[' and holding a later ']' heads a section named by
// what lies between '[' and the last ']'; anything else is an entry, its name before the first
// '=' and its value after it. Lookups take the first section and the first entry of a name.
struct PlainModel {
    struct Entry {
        std::string name;
        std::optional<std::string> value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    std::vector<Section> sections;

    explicit PlainModel(const std::string& text) {
        std::vector<std::string> lines;
        std::string line;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' || text[i] == '\n') {
                lines.push_back(line);
                line.clear();
                if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                line += text[i];
            }
        }
        if (!line.empty()) lines.push_back(line);
        bool inSection = false;
        for (const std::string& raw : lines) {
            const std::string l = Trim(raw);
            if (l.empty() || l[0] == ';') continue;
            const std::size_t close = l.rfind(']');
            if (l[0] == '[' && close != std::string::npos && close > 0) {
                sections.push_back({Trim(l.substr(1, close - 1)), {}});
                inSection = true;
                continue;
            }
            if (!inSection) continue;
            const std::size_t eq = l.find('=');
            Entry entry{Trim(l.substr(0, eq)), std::nullopt};
            if (eq != std::string::npos) entry.value = Trim(l.substr(eq + 1));
            sections.back().entries.push_back(entry);
        }
    }

    const Section* Find(const std::string& section) const {
        for (const Section& s : sections) {
            if (Lower(s.name) == Name(section)) return &s;
        }
        return nullptr;
    }
    std::optional<std::string> Value(const std::string& section, const std::string& key) const {
        const Section* s = Find(section);
        if (s == nullptr) return std::nullopt;
        for (const Entry& e : s->entries) {
            if (Lower(e.name) != Name(key)) continue;
            if (!e.value) return std::nullopt;
            std::string v = *e.value;
            if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
                v = v.substr(1, v.size() - 2);
            }
            return v;
        }
        return std::nullopt;
    }
    std::vector<std::string> SectionNames() const {
        std::vector<std::string> names;
        for (const Section& s : sections) {
            if (!s.name.empty()) names.push_back(s.name);
        }
        return names;
    }
    std::vector<std::string> KeyNames(const std::string& section) const {
        std::vector<std::string> names;
        if (const Section* s = Find(section)) {
            for (const Entry& e : s->entries) {
                if (e.value && !e.name.empty()) names.push_back(e.name);
            }
        }
        return names;
    }
};

std::vector<std::string> Narrow(const std::vector<std::u16string>& names) {
    std::vector<std::string> out;
    for (const auto& n : names) out.push_back(korvane::Utf16ToUtf8(n));
    return out;
}

void Agree(const CIniText<char>& doc, const PlainModel& plain) {
    Require(Narrow(doc.SectionNames()) == plain.SectionNames(), "section names agree");
    for (const std::string& section : kSections) {
        const std::u16string s = korvane::Utf8ToUtf16(section);
        Require(Narrow(doc.KeyNames(s)) == plain.KeyNames(section), "key names agree");
        for (const std::string& key : kKeys) {
            const auto value = doc.Value(s, korvane::Utf8ToUtf16(key));
            const auto expected = plain.Value(section, key);
            Require(value.has_value() == expected.has_value(), "presence agrees");
            if (value) Require(korvane::Utf16ToUtf8(*value) == *expected, "values agree");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string text;
    for (std::size_t i = 1; i < size; ++i) text += kAlphabet[data[i] % kAlphabet.size()];
    const PlainModel before(text);
    const CIniText<char> doc(text);
    Agree(doc, before);

    const std::uint8_t choice = data[0];
    const std::string section = kSections[choice % kSections.size()];
    const std::string key = kKeys[(choice / 8) % kKeys.size()];
    const unsigned kind = (choice / 64) % 4;  // 0 section gone, 1 key gone, 2-3 a value set
    const std::string value = kValues[(choice / 8 + choice) % kValues.size()];
    std::optional<std::u16string> writeKey;
    std::optional<std::u16string> writeValue;
    if (kind >= 1) writeKey = korvane::Utf8ToUtf16(key);
    if (kind >= 2) writeValue = korvane::Utf8ToUtf16(value);
    const auto write = korvane::CheckIniWrite(korvane::Utf8ToUtf16(section), writeKey, writeValue);
    if (!write) return 0;
    const std::string edited = doc.Apply(*write);
    const PlainModel after(edited);
    Agree(CIniText<char>(edited), after);
    Require(CIniText<char>(edited).Apply(*write) == edited, "the same write again changes nothing");
    if (kind == 0) Require(after.Find(section) == nullptr, "no copy of a deleted section is left");

    for (const std::string& s : kSections) {
        const bool sameSection = Name(s) == Name(section);
        for (const std::string& k : kKeys) {
            const bool sameKey = sameSection && Name(k) == Name(key);
            if ((kind == 0 && sameSection) || (kind == 1 && sameKey)) {
                Require(!after.Value(s, k), "a deleted key or section reads as absent");
            } else if (kind >= 2 && sameKey) {
                std::string expected = Trim(value);
                if (expected.size() >= 2 && (expected[0] == '"' || expected[0] == '\'') &&
                    expected.back() == expected[0]) {
                    expected = expected.substr(1, expected.size() - 2);
                }
                Require(after.Value(s, k) == expected, "a written value reads back");
            } else {
                Require(after.Value(s, k) == before.Value(s, k), "other entries keep their value");
            }
        }
    }
    return 0;
}
