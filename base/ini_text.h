// SPDX-License-Identifier: MIT
#pragma once
// The text of a profile (INI) file as the Windows profile calls read and edit it, on strings
// alone, so that it can be tested and fuzzed without files. Narrow text is UTF-8 bytes (the
// ANSI code page of the POSIX backend); names and values cross the interface as UTF-16.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A write that passed CheckIniWrite: the section and key trimmed, the value without its
// leading blanks.
struct IniWrite {
    std::u16string section;
    std::optional<std::u16string> key;    // none deletes the section
    std::optional<std::u16string> value;  // none deletes the key
};

// The write-safety rule of every profile backend. None when a name or the value could add a
// line, a section or a key of its own: CR, LF or NUL anywhere, ']' in the section, '=' in the
// key or a key that starts with '[' or ';'.
std::optional<IniWrite> CheckIniWrite(std::u16string_view section,
                                      const std::optional<std::u16string>& key,
                                      const std::optional<std::u16string>& value);

// A name without the format's blanks at either end, which reading ignores. Blanks are single
// bytes in every ANSI code page, so narrow text is trimmed byte by byte.
std::u16string_view TrimIniName(std::u16string_view name);
std::string_view TrimIniName(std::string_view name);

// GetPrivateProfileInt's reading of a value (quotes already stripped): only its first 29 units
// count, base 10 or a 0x/0o/0b prefix, wrapping modulo 2^32.
std::uint32_t ParseProfileInteger(std::u16string_view value);

// One file's text in its own code units, char or char16_t, parsed once. Names to look up may
// carry blanks at either end and match without letter case. Holds a view: the text must outlive
// it.
template <class Unit>
class CIniText {
public:
    using String = std::basic_string<Unit>;
    using View = std::basic_string_view<Unit>;

    explicit CIniText(View text);

    // The first match's value with one pair of matching quotes removed; none for a missing
    // section or key, or a line without '='. Only the first section of a name is searched.
    std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;
    // Names as the file spells them; an empty name is left out, and so is a line without '='.
    std::vector<std::u16string> SectionNames() const;
    std::vector<std::u16string> KeyNames(std::u16string_view section) const;

    // The whole text after the write: every unit outside the changed lines stays as it was. A
    // value equal to the one there up to its trailing blanks changes nothing; a section delete
    // removes every section of that name.
    String Apply(const IniWrite& write) const;

private:
    enum class LineKind : std::uint8_t { Blank, Comment, Section, Entry };

    // Offsets into the text; a line is [begin, end) and its line end [end, next). 32 bits, so
    // that a large file costs a few times its size, not ten: texts stay below 4 GiB (the profile
    // layer reads 64 MiB at most).
    struct Line {
        std::uint32_t begin = 0;
        std::uint32_t end = 0;
        std::uint32_t next = 0;
        std::uint32_t nameBegin = 0;  // section name inside the brackets, or key name
        std::uint32_t nameEnd = 0;
        std::uint32_t valueBegin = 0;
        std::uint32_t valueEnd = 0;
        LineKind kind = LineKind::Blank;
        bool hasValue = false;  // an entry with '='
    };

    Line Classify(std::size_t begin, std::size_t end, std::size_t next) const;
    std::optional<std::size_t> FindSection(std::u16string_view folded) const;
    std::size_t SectionEnd(std::size_t header) const;
    std::size_t Offset(std::size_t line) const;
    std::optional<std::size_t> FindKey(std::size_t header, std::u16string_view folded) const;
    std::size_t LastEntry(std::size_t header) const;
    String LineEnd() const;
    bool NameIs(const Line& line, std::u16string_view folded) const;
    std::u16string Slice(std::size_t begin, std::size_t end) const;

    View text;
    std::vector<Line> lines;
};

extern template class CIniText<char>;
extern template class CIniText<char16_t>;

}  // namespace korvane
