// SPDX-License-Identifier: MIT
// libFuzzer target: the profile text model on any text. The first byte picks a write; the rest
// is the text, read both as bytes and as UTF-16LE. Nothing may crash, a write must read back
// as written and change nothing the second time, and valid UTF-8 must give the same answers
// as its UTF-16 form.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/ini_text.h"
#include "base/utf.h"
#include "base/utf16le.h"

namespace {

using korvane::CIniText;
using korvane::IniWrite;

constexpr std::u16string_view kSections[] = {u"s", u" S ", u"", u"Device 0", u"Ÿ", u"[a"};
constexpr std::u16string_view kKeys[] = {u"k", u"K", u"", u"DeviceName"};
constexpr std::u16string_view kValues[] = {u"v1", u"'q'", u"", u"  lead", u"t \t\x1A"};

void Require(bool condition) {
    if (!condition) std::abort();
}

// 7 kinds of write (delete the section, delete the key, set one of the values) times 6
// sections times 4 keys.
IniWrite Pick(std::uint8_t choice) {
    const unsigned kind = choice % 7;
    const std::u16string section(kSections[(choice / 7) % 6]);
    const std::u16string key(kKeys[(choice / 42) % 4]);
    std::optional<IniWrite> write;
    if (kind == 0) {
        write = korvane::CheckIniWrite(section, std::nullopt, std::nullopt);
    } else if (kind == 1) {
        write = korvane::CheckIniWrite(section, key, std::nullopt);
    } else {
        write = korvane::CheckIniWrite(section, key, std::u16string(kValues[kind - 2]));
    }
    Require(write.has_value());
    return *write;
}

// What a lookup gives for a value just written: its trailing blanks and one pair of quotes
// gone.
std::u16string ReadBack(std::u16string_view value) {
    while (!value.empty() &&
           (value.back() == u' ' || value.back() == u'\t' || value.back() == 0x1A)) {
        value.remove_suffix(1);
    }
    if (value.size() >= 2 && value.front() == u'\'' && value.back() == u'\'') {
        value = value.substr(1, value.size() - 2);
    }
    return std::u16string(value);
}

template <class Unit>
std::basic_string<Unit> Exercise(std::basic_string_view<Unit> text, const IniWrite& write) {
    const CIniText<Unit> doc(text);
    for (const std::u16string& section : doc.SectionNames()) {
        for (const std::u16string& key : doc.KeyNames(section)) {
            if (const auto value = doc.Value(section, key)) {
                korvane::ParseProfileInteger(*value);
            }
        }
    }
    std::basic_string<Unit> edited = doc.Apply(write);
    const CIniText<Unit> after(edited);
    // Once is enough: every write, a delete of a section with copies too, holds after one call.
    Require(after.Apply(write) == edited);
    if (!write.key) {
        // Lines are taken out, nothing is put in.
        std::size_t from = 0;
        for (const Unit c : edited) {
            while (from < text.size() && text[from] != c) ++from;
            Require(from < text.size());
            ++from;
        }
        Require(after.KeyNames(write.section).empty());
        for (const std::u16string_view key : kKeys) Require(!after.Value(write.section, key));
        return edited;
    }
    const auto value = after.Value(write.section, *write.key);
    Require(write.value ? value == ReadBack(*write.value) : !value);
    return edited;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const IniWrite write = Pick(data[0]);
    const std::string_view narrow(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string edited = Exercise(narrow, write);
    const std::u16string wide = korvane::DecodeUtf16Le(narrow);
    Exercise<char16_t>(wide, write);

    const std::u16string decoded = korvane::Utf8ToUtf16(narrow);
    if (korvane::Utf16ToUtf8(decoded) == narrow) {
        const CIniText<char> a(narrow);
        const CIniText<char16_t> b(decoded);
        Require(a.SectionNames() == b.SectionNames());
        for (const std::u16string_view section : kSections) {
            Require(a.KeyNames(section) == b.KeyNames(section));
            for (const std::u16string_view key : kKeys) {
                Require(a.Value(section, key) == b.Value(section, key));
            }
        }
        Require(korvane::Utf16ToUtf8(b.Apply(write)) == edited);
    }
    return 0;
}
