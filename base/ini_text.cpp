// SPDX-License-Identifier: MIT
#include "base/ini_text.h"

#include <algorithm>
#include <type_traits>

#include "base/utf.h"

namespace korvane {
namespace {

// Only this many characters of a value count for GetPrivateProfileInt, as on Windows, which
// reads it through a 30-character buffer.
constexpr std::size_t kIntegerDigits = 29;

template <class Unit>
constexpr Unit Ch(char c) {
    return static_cast<Unit>(c);
}

constexpr std::uint32_t Code(char c) { return static_cast<unsigned char>(c); }
constexpr std::uint32_t Code(char16_t c) { return c; }

// The format's white space; 0x1A is the DOS end-of-file mark that old editors leave behind.
template <class Unit>
constexpr bool IsBlank(Unit c) {
    const std::uint32_t u = Code(c);
    return (u >= 0x09 && u <= 0x0D) || u == 0x1A || u == 0x20;
}

template <class Unit>
constexpr bool IsLineEnd(Unit c) {
    return c == Ch<Unit>('\r') || c == Ch<Unit>('\n');
}

// Simple one-to-one case folding for the scripts names plausibly use; anything else (and every
// surrogate) must match exactly.
char16_t Fold(char16_t c) {
    const auto in = [c](unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    const bool even = c % 2 == 0;
    if (in('A', 'Z') || (in(0xC0, 0xDE) && c != 0xD7) || (in(0x391, 0x3AB) && c != 0x3A2) ||
        in(0x410, 0x42F) || in(0xFF21, 0xFF3A)) {
        return static_cast<char16_t>(c + 0x20);
    }
    if (in(0x400, 0x40F)) return static_cast<char16_t>(c + 0x50);
    if ((in(0x100, 0x12F) || in(0x132, 0x137) || in(0x14A, 0x177)) && even) {
        return static_cast<char16_t>(c + 1);
    }
    if ((in(0x139, 0x148) || in(0x179, 0x17E)) && !even) return static_cast<char16_t>(c + 1);
    if (c == 0x178) return 0xFF;
    return c;
}

std::u16string FoldName(std::u16string_view name) {
    std::u16string out(name);
    std::transform(out.begin(), out.end(), out.begin(), Fold);
    return out;
}

std::u16string_view TrimLeft(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::u16string_view TrimRight(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::u16string_view Trim(std::u16string_view s) { return TrimRight(TrimLeft(s)); }

// A lookup name as the file's names are compared.
std::u16string Folded(std::u16string_view name) { return FoldName(Trim(name)); }

std::u16string_view StripQuotes(std::u16string_view v) {
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) {
        return v.substr(1, v.size() - 2);
    }
    return v;
}

std::u16string Decode(std::string_view s) { return Utf8ToUtf16(s); }
std::u16string Decode(std::u16string_view s) { return std::u16string(s); }

template <class Unit>
std::basic_string<Unit> Encode(std::u16string_view s) {
    if constexpr (std::is_same_v<Unit, char>) {
        return Utf16ToUtf8(s);
    } else {
        return std::u16string(s);
    }
}

template <class Unit>
std::size_t SkipBlanks(std::basic_string_view<Unit> text, std::size_t from, std::size_t to) {
    while (from < to && IsBlank(text[from])) ++from;
    return from;
}

template <class Unit>
std::size_t TrimEnd(std::basic_string_view<Unit> text, std::size_t from, std::size_t to) {
    while (to > from && IsBlank(text[to - 1])) --to;
    return to;
}

bool HoldsLineBreak(std::u16string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char16_t c) { return c == u'\r' || c == u'\n' || c == u'\0'; });
}

}  // namespace

std::u16string_view TrimIniName(std::u16string_view name) { return Trim(name); }

std::string_view TrimIniName(std::string_view name) {
    while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    return name;
}

std::optional<IniWrite> CheckIniWrite(std::u16string_view section,
                                      const std::optional<std::u16string>& key,
                                      const std::optional<std::u16string>& value) {
    if (HoldsLineBreak(section) || (key && HoldsLineBreak(*key)) ||
        (value && HoldsLineBreak(*value))) {
        return std::nullopt;
    }
    IniWrite write;
    write.section = Trim(section);
    if (write.section.find(u']') != std::u16string::npos) return std::nullopt;
    if (key) {
        const std::u16string_view trimmed = Trim(*key);
        if (trimmed.find(u'=') != std::u16string_view::npos ||
            (!trimmed.empty() && (trimmed.front() == u'[' || trimmed.front() == u';'))) {
            return std::nullopt;
        }
        write.key = std::u16string(trimmed);
    }
    // Leading blanks could never be read back (reading skips them), so they are dropped as Wine
    // does; trailing ones are kept, only a quoted value keeps either on reading.
    if (value) write.value = std::u16string(TrimLeft(*value));
    return write;
}

std::uint32_t ParseProfileInteger(std::u16string_view value) {
    const std::u16string_view s = value.substr(0, kIntegerDigits);
    std::size_t i = 0;
    while (i < s.size() && s[i] <= u' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    std::uint32_t base = 10;
    if (i + 1 < s.size() && s[i] == u'0') {
        const char16_t prefix = s[i + 1];
        base = prefix == u'x' ? 16 : prefix == u'o' ? 8 : prefix == u'b' ? 2 : 10;
        if (base != 10) i += 2;
    }
    std::uint32_t result = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i];
        std::uint32_t digit = 36;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (c >= u'a' && c <= u'z') {
            digit = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'Z') {
            digit = c - u'A' + 10;
        }
        if (digit >= base) break;
        result = result * base + digit;  // wraps modulo 2^32, as on Windows
    }
    return negative ? 0U - result : result;
}

template <class Unit>
CIniText<Unit>::CIniText(View text) : text(text) {
    std::size_t count = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == Ch<Unit>('\n') ||
            (text[i] == Ch<Unit>('\r') &&
             (i + 1 == text.size() || text[i + 1] != Ch<Unit>('\n')))) {
            ++count;
        }
    }
    lines.reserve(count);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !IsLineEnd(text[end])) ++end;
        std::size_t next = end;
        if (next < text.size()) {
            const bool crlf = text[next] == Ch<Unit>('\r') && next + 1 < text.size() &&
                              text[next + 1] == Ch<Unit>('\n');
            next += crlf ? 2 : 1;
        }
        lines.push_back(Classify(pos, end, next));
        pos = next;
    }
}

template <class Unit>
std::optional<std::u16string> CIniText<Unit>::Value(std::u16string_view section,
                                                    std::u16string_view key) const {
    const auto header = FindSection(Folded(section));
    if (!header) return std::nullopt;
    const auto entry = FindKey(*header, Folded(key));
    if (!entry || !lines[*entry].hasValue) return std::nullopt;
    const std::u16string value = Slice(lines[*entry].valueBegin, lines[*entry].valueEnd);
    return std::u16string(StripQuotes(value));
}

template <class Unit>
std::vector<std::u16string> CIniText<Unit>::SectionNames() const {
    std::vector<std::u16string> names;
    for (const Line& line : lines) {
        if (line.kind == LineKind::Section && line.nameEnd > line.nameBegin) {
            names.push_back(Slice(line.nameBegin, line.nameEnd));
        }
    }
    return names;
}

template <class Unit>
std::vector<std::u16string> CIniText<Unit>::KeyNames(std::u16string_view section) const {
    std::vector<std::u16string> names;
    const auto header = FindSection(Folded(section));
    if (!header) return names;
    for (std::size_t i = *header + 1; i < SectionEnd(*header); ++i) {
        const Line& line = lines[i];
        if (line.kind == LineKind::Entry && line.hasValue && line.nameEnd > line.nameBegin) {
            names.push_back(Slice(line.nameBegin, line.nameEnd));
        }
    }
    return names;
}

template <class Unit>
auto CIniText<Unit>::Apply(const IniWrite& write) const -> String {
    // Room for any one edit (a new section with its entry, in UTF-8 at most three units per
    // UTF-16 one), so that a large text is copied once and never grown.
    String out;
    out.reserve(text.size() +
                3 * (write.section.size() + write.key.value_or(u"").size() +
                     write.value.value_or(u"").size()) +
                16);
    out.assign(text);
    const std::u16string section = FoldName(write.section);
    if (!write.key) {
        // Every copy goes, later ones first: lookups see only the first copy, so one left
        // behind would come into view and the section would read on after its delete. Wine
        // removes only the first copy and what Windows does is not known; reads before the
        // delete are the same either way.
        for (std::size_t i = lines.size(); i-- > 0;) {
            if (lines[i].kind == LineKind::Section && NameIs(lines[i], section)) {
                out.erase(lines[i].begin, Offset(SectionEnd(i)) - lines[i].begin);
            }
        }
        return out;
    }
    const auto header = FindSection(section);
    const std::u16string key = FoldName(*write.key);
    if (!write.value) {
        if (!header) return out;
        // Every copy goes, so that the key reads as absent afterwards; later ones first, so the
        // offsets of earlier ones stay valid.
        for (std::size_t i = SectionEnd(*header); i-- > *header + 1;) {
            const Line& line = lines[i];
            if (line.kind == LineKind::Entry && NameIs(line, key)) {
                out.erase(line.begin, line.next - line.begin);
            }
        }
        return out;
    }
    const String eol = LineEnd();
    const String entry = Encode<Unit>(*write.key + u"=" + *write.value);
    if (!header) {
        if (!out.empty() && !IsLineEnd(out.back())) out += eol;
        out += Encode<Unit>(u"[" + write.section + u"]") + eol + entry + eol;
        return out;
    }
    if (const auto found = FindKey(*header, key)) {
        // Reading ignores the blanks after a value, so they lie outside the part replaced. A
        // value that brings blanks of its own takes the line's place for them too, and one
        // equal up to them leaves the line as it is: a value written again and again (a status,
        // a time) must not add its blanks each time.
        const Line& line = lines[*found];
        const std::u16string_view value = *write.value;
        const std::u16string_view bare = TrimRight(value);
        if (line.hasValue &&
            text.substr(line.valueBegin, line.valueEnd - line.valueBegin) == Encode<Unit>(bare)) {
            return out;
        }
        const std::size_t begin = line.hasValue ? line.valueBegin : line.nameEnd;
        const std::size_t end = bare.size() < value.size() ? line.end
                                : line.hasValue            ? line.valueEnd
                                                           : line.nameEnd;
        out.replace(begin, end - begin,
                    Encode<Unit>(line.hasValue ? *write.value : u"=" + *write.value));
        return out;
    }
    const Line& anchor = lines[LastEntry(*header)];
    const String lead = anchor.next == anchor.end ? eol : String();
    out.insert(anchor.next, lead + entry + eol);
    return out;
}

template <class Unit>
auto CIniText<Unit>::Classify(std::size_t begin, std::size_t end, std::size_t next) const -> Line {
    Line line;
    line.begin = begin;
    line.end = end;
    line.next = next;
    const std::size_t b = SkipBlanks(text, begin, end);
    const std::size_t e = TrimEnd(text, b, end);
    if (b == e) return line;
    if (text[b] == Ch<Unit>(';')) {
        line.kind = LineKind::Comment;
        return line;
    }
    if (text[b] == Ch<Unit>('[')) {
        // The header ends at the last ']'; without one the line is an ordinary entry.
        std::size_t close = e;
        while (close > b + 1 && text[close - 1] != Ch<Unit>(']')) --close;
        if (close > b + 1) {
            line.kind = LineKind::Section;
            line.nameBegin = SkipBlanks(text, b + 1, close - 1);
            line.nameEnd = TrimEnd(text, line.nameBegin, close - 1);
            return line;
        }
    }
    line.kind = LineKind::Entry;
    std::size_t eq = b;
    while (eq < e && text[eq] != Ch<Unit>('=')) ++eq;
    line.nameBegin = b;
    line.nameEnd = TrimEnd(text, b, eq);
    if (eq < e) {
        line.hasValue = true;
        line.valueBegin = SkipBlanks(text, eq + 1, e);
        line.valueEnd = e;
    }
    return line;
}

template <class Unit>
std::optional<std::size_t> CIniText<Unit>::FindSection(std::u16string_view folded) const {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == LineKind::Section && NameIs(lines[i], folded)) return i;
    }
    return std::nullopt;
}

// Index of the next section header, or the line count.
template <class Unit>
std::size_t CIniText<Unit>::SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines.size() && lines[i].kind != LineKind::Section) ++i;
    return i;
}

template <class Unit>
std::size_t CIniText<Unit>::Offset(std::size_t line) const {
    return line < lines.size() ? lines[line].begin : text.size();
}

template <class Unit>
std::optional<std::size_t> CIniText<Unit>::FindKey(std::size_t header,
                                                   std::u16string_view folded) const {
    for (std::size_t i = header + 1; i < SectionEnd(header); ++i) {
        if (lines[i].kind == LineKind::Entry && NameIs(lines[i], folded)) return i;
    }
    return std::nullopt;
}

// Where a new key goes: after the section's last entry, so that blank lines and comments that
// lead into the next section stay with it.
template <class Unit>
std::size_t CIniText<Unit>::LastEntry(std::size_t header) const {
    std::size_t last = header;
    for (std::size_t i = header + 1; i < SectionEnd(header); ++i) {
        if (lines[i].kind == LineKind::Entry) last = i;
    }
    return last;
}

// The text's most common line end, so inserted lines match their neighbours; CRLF, as Windows
// writes, when the text has none or on a tie.
template <class Unit>
auto CIniText<Unit>::LineEnd() const -> String {
    std::size_t crlf = 0;
    std::size_t lf = 0;
    std::size_t cr = 0;
    for (const Line& line : lines) {
        if (line.next - line.end == 2) {
            ++crlf;
        } else if (line.next > line.end) {
            ++(text[line.end] == Ch<Unit>('\n') ? lf : cr);
        }
    }
    if (lf > crlf && lf >= cr) return String(1, Ch<Unit>('\n'));
    if (cr > crlf && cr > lf) return String(1, Ch<Unit>('\r'));
    return String{Ch<Unit>('\r'), Ch<Unit>('\n')};
}

template <class Unit>
bool CIniText<Unit>::NameIs(const Line& line, std::u16string_view folded) const {
    return FoldName(Slice(line.nameBegin, line.nameEnd)) == folded;
}

template <class Unit>
std::u16string CIniText<Unit>::Slice(std::size_t begin, std::size_t end) const {
    return Decode(text.substr(begin, end - begin));
}

template class CIniText<char>;
template class CIniText<char16_t>;

}  // namespace korvane
