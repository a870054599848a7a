// SPDX-License-Identifier: MIT
#include "platform/posix/profile_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/utf.h"
#include "base/utf16le.h"
#include "platform/posix/host_files.h"
#include "platform/windows_path.h"

namespace korvane::platform {
namespace {

using Name = std::optional<std::u16string>;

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

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::u16string_view TrimLeft(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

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

enum class LineKind { kBlank, kComment, kSection, kEntry };

// Offsets into the file's text; a line is [begin, end) and its line end [end, next).
struct Line {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
    LineKind kind = LineKind::kBlank;
    std::size_t nameBegin = 0;  // section name inside the brackets, or key name
    std::size_t nameEnd = 0;
    bool hasValue = false;  // an entry with '='
    std::size_t valueBegin = 0;
    std::size_t valueEnd = 0;
};

// The parsed view of one file's text, in its own code units, so that an edit can splice new
// text in and leave every other unit exactly as it was.
template <class Unit>
class Document {
public:
    using String = std::basic_string<Unit>;
    using View = std::basic_string_view<Unit>;

    explicit Document(View text) : text_(text) {
        std::size_t pos = 0;
        while (pos < text_.size()) {
            std::size_t end = pos;
            while (end < text_.size() && !IsLineEnd(text_[end])) ++end;
            std::size_t next = end;
            if (next < text_.size()) {
                const bool crlf = text_[next] == Ch<Unit>('\r') && next + 1 < text_.size() &&
                                  text_[next + 1] == Ch<Unit>('\n');
                next += crlf ? 2 : 1;
            }
            lines_.push_back(Classify(pos, end, next));
            pos = next;
        }
    }

    const Line& At(std::size_t i) const { return lines_[i]; }

    std::optional<std::size_t> FindSection(std::u16string_view folded) const {
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].kind == LineKind::kSection && NameIs(lines_[i], folded)) return i;
        }
        return std::nullopt;
    }

    // Index of the next section header, or the line count.
    std::size_t SectionEnd(std::size_t header) const {
        std::size_t i = header + 1;
        while (i < lines_.size() && lines_[i].kind != LineKind::kSection) ++i;
        return i;
    }

    std::size_t Offset(std::size_t line) const {
        return line < lines_.size() ? lines_[line].begin : text_.size();
    }

    std::optional<std::size_t> FindKey(std::size_t header, std::u16string_view folded) const {
        for (std::size_t i = header + 1; i < SectionEnd(header); ++i) {
            if (lines_[i].kind == LineKind::kEntry && NameIs(lines_[i], folded)) return i;
        }
        return std::nullopt;
    }

    // Where a new key goes: after the section's last entry, so that blank lines and comments
    // that lead into the next section stay with it.
    std::size_t LastEntry(std::size_t header) const {
        std::size_t last = header;
        for (std::size_t i = header + 1; i < SectionEnd(header); ++i) {
            if (lines_[i].kind == LineKind::kEntry) last = i;
        }
        return last;
    }

    std::optional<std::u16string> Value(std::u16string_view section,
                                        std::u16string_view key) const {
        const auto header = FindSection(section);
        if (!header) return std::nullopt;
        const auto entry = FindKey(*header, key);
        if (!entry || !lines_[*entry].hasValue) return std::nullopt;
        return Slice(lines_[*entry].valueBegin, lines_[*entry].valueEnd);
    }

    std::vector<std::u16string> SectionNames() const {
        std::vector<std::u16string> names;
        for (const Line& line : lines_) {
            if (line.kind == LineKind::kSection && line.nameEnd > line.nameBegin) {
                names.push_back(Slice(line.nameBegin, line.nameEnd));
            }
        }
        return names;
    }

    std::vector<std::u16string> KeyNames(std::u16string_view section) const {
        std::vector<std::u16string> names;
        const auto header = FindSection(section);
        if (!header) return names;
        for (std::size_t i = *header + 1; i < SectionEnd(*header); ++i) {
            const Line& line = lines_[i];
            if (line.kind == LineKind::kEntry && line.hasValue && line.nameEnd > line.nameBegin) {
                names.push_back(Slice(line.nameBegin, line.nameEnd));
            }
        }
        return names;
    }

    // The file's most common line end, so inserted lines match their neighbours; CRLF, as
    // Windows writes, when the file has none or on a tie.
    String LineEnd() const {
        std::size_t crlf = 0;
        std::size_t lf = 0;
        std::size_t cr = 0;
        for (const Line& line : lines_) {
            if (line.next - line.end == 2) {
                ++crlf;
            } else if (line.next > line.end) {
                ++(text_[line.end] == Ch<Unit>('\n') ? lf : cr);
            }
        }
        if (lf > crlf && lf >= cr) return String(1, Ch<Unit>('\n'));
        if (cr > crlf && cr > lf) return String(1, Ch<Unit>('\r'));
        return String{Ch<Unit>('\r'), Ch<Unit>('\n')};
    }

    bool NameIs(const Line& line, std::u16string_view folded) const {
        return FoldName(Slice(line.nameBegin, line.nameEnd)) == folded;
    }

private:
    std::u16string Slice(std::size_t begin, std::size_t end) const {
        return Decode(text_.substr(begin, end - begin));
    }

    std::size_t SkipBlanks(std::size_t from, std::size_t to) const {
        while (from < to && IsBlank(text_[from])) ++from;
        return from;
    }

    std::size_t TrimEnd(std::size_t from, std::size_t to) const {
        while (to > from && IsBlank(text_[to - 1])) --to;
        return to;
    }

    Line Classify(std::size_t begin, std::size_t end, std::size_t next) const {
        Line line;
        line.begin = begin;
        line.end = end;
        line.next = next;
        const std::size_t b = SkipBlanks(begin, end);
        const std::size_t e = TrimEnd(b, end);
        if (b == e) return line;
        if (text_[b] == Ch<Unit>(';')) {
            line.kind = LineKind::kComment;
            return line;
        }
        if (text_[b] == Ch<Unit>('[')) {
            // The header ends at the last ']'; without one the line is an ordinary entry.
            std::size_t close = e;
            while (close > b + 1 && text_[close - 1] != Ch<Unit>(']')) --close;
            if (close > b + 1) {
                line.kind = LineKind::kSection;
                line.nameBegin = SkipBlanks(b + 1, close - 1);
                line.nameEnd = TrimEnd(line.nameBegin, close - 1);
                return line;
            }
        }
        line.kind = LineKind::kEntry;
        std::size_t eq = b;
        while (eq < e && text_[eq] != Ch<Unit>('=')) ++eq;
        line.nameBegin = b;
        line.nameEnd = TrimEnd(b, eq);
        if (eq < e) {
            line.hasValue = true;
            line.valueBegin = SkipBlanks(eq + 1, e);
            line.valueEnd = e;
        }
        return line;
    }

    View text_;
    std::vector<Line> lines_;
};

struct WriteRequest {
    std::u16string section;  // trimmed
    Name key;                // trimmed; none deletes the section
    Name value;              // none deletes the key
};

bool HoldsLineBreak(std::u16string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char16_t c) { return c == u'\r' || c == u'\n' || c == u'\0'; });
}

// Refuses any text that could add a line, a section or a key of its own to the file.
std::optional<WriteRequest> MakeRequest(const std::u16string& section, const Name& key,
                                        const Name& value) {
    if (HoldsLineBreak(section) || (key && HoldsLineBreak(*key)) ||
        (value && HoldsLineBreak(*value))) {
        return std::nullopt;
    }
    WriteRequest request;
    request.section = Trim(section);
    if (request.section.find(u']') != std::u16string::npos) return std::nullopt;
    if (key) {
        const std::u16string_view trimmed = Trim(*key);
        if (trimmed.find(u'=') != std::u16string_view::npos ||
            (!trimmed.empty() && (trimmed.front() == u'[' || trimmed.front() == u';'))) {
            return std::nullopt;
        }
        request.key = std::u16string(trimmed);
    }
    // Leading blanks could never be read back (reading skips them), so they are dropped as Wine
    // does; trailing ones are kept, only a quoted value keeps either on reading.
    if (value) request.value = std::u16string(TrimLeft(*value));
    return request;
}

template <class Unit>
std::basic_string<Unit> Apply(std::basic_string_view<Unit> text, const WriteRequest& request) {
    using String = std::basic_string<Unit>;
    const Document<Unit> doc(text);
    String out(text);
    const auto header = doc.FindSection(FoldName(request.section));
    if (!request.key) {
        if (header) {
            const std::size_t begin = doc.At(*header).begin;
            out.erase(begin, doc.Offset(doc.SectionEnd(*header)) - begin);
        }
        return out;
    }
    const std::u16string key = FoldName(*request.key);
    if (!request.value) {
        if (!header) return out;
        // Every copy goes, so that the key reads as absent afterwards; later ones first, so the
        // offsets of earlier ones stay valid.
        for (std::size_t i = doc.SectionEnd(*header); i-- > *header + 1;) {
            const Line& line = doc.At(i);
            if (line.kind == LineKind::kEntry && doc.NameIs(line, key)) {
                out.erase(line.begin, line.next - line.begin);
            }
        }
        return out;
    }
    const String eol = doc.LineEnd();
    const String entry = Encode<Unit>(*request.key + u"=" + *request.value);
    if (!header) {
        if (!out.empty() && !IsLineEnd(out.back())) out += eol;
        out += Encode<Unit>(u"[" + request.section + u"]") + eol + entry + eol;
        return out;
    }
    if (const auto found = doc.FindKey(*header, key)) {
        const Line& line = doc.At(*found);
        if (line.hasValue) {
            out.replace(line.valueBegin, line.valueEnd - line.valueBegin,
                        Encode<Unit>(*request.value));
        } else {
            out.insert(line.nameEnd, Encode<Unit>(u"=" + *request.value));
        }
        return out;
    }
    const Line& anchor = doc.At(doc.LastEntry(*header));
    const String lead = anchor.next == anchor.end ? eol : String();
    out.insert(anchor.next, lead + entry + eol);
    return out;
}

struct FileData {
    bool utf16 = false;
    std::string narrow;   // the whole file unless it is UTF-16
    std::u16string wide;  // the units after the BOM
    std::string oddTail;  // a UTF-16 file's odd last byte, put back where it was
    struct stat info {};
};

enum class Load { kOk, kMissing, kFailed };

Load ReadFile(const std::string& path, FileData& data) {
    // O_NONBLOCK only so that a FIFO by that name cannot hang the call.
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.Get() < 0) return errno == ENOENT ? Load::kMissing : Load::kFailed;
    if (::fstat(fd.Get(), &data.info) != 0 || !S_ISREG(data.info.st_mode)) return Load::kFailed;
    std::string bytes;
    if (!ReadAll(fd.Get(), bytes)) return Load::kFailed;
    // Only the UTF-16LE mark counts; Windows reads a UTF-8 mark as part of the first line.
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        data.utf16 = true;
        data.wide = DecodeUtf16Le(std::string_view(bytes).substr(2));
        if ((bytes.size() - 2) % 2 != 0) data.oddTail = bytes.back();
    } else {
        data.narrow = std::move(bytes);
    }
    return Load::kOk;
}

std::string Utf16LeBytes(std::u16string_view units, std::string_view tail) {
    return "\xFF\xFE" + EncodeUtf16Le(units) + std::string(tail);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A hidden name beside the file (a rename cannot cross file systems), short enough for
// NAME_MAX whatever the file's own name.
std::string TempNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::size_t cut = path.rfind('/') + 1;  // 0 when there is no '/'
    const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
    return path.substr(0, cut) + "." + path.substr(cut, 120) + "." + std::to_string(::getpid()) +
           "-" + std::to_string(counter++) + "-" + std::to_string(tick % 1000000007) + ".tmp";
}

void SyncDirectory(const std::string& dir) {
    CUniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() >= 0) ::fsync(fd.Get());
}

// Puts a complete new file in place by rename, so that no reader, crash or full disk ever
// meets half a file.
bool ReplaceFile(const std::string& path, std::string_view bytes, const struct stat* old) {
    const mode_t mode = old != nullptr ? (old->st_mode & 07777) : 0666;
    std::string temp;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        temp = TempNameFor(path);
        raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (raw < 0 && errno != EEXIST) return false;
    }
    if (raw < 0) return false;
    CUniqueFd fd(raw);
    bool ok = WriteAll(fd.Get(), bytes);
    if (ok && old != nullptr) {
        // Owner first: chown clears set-id bits, which the chmod then restores. Keeping the
        // group alone is the best an unprivileged caller can do.
        if (::fchown(fd.Get(), old->st_uid, old->st_gid) != 0 &&
            ::fchown(fd.Get(), static_cast<uid_t>(-1), old->st_gid) != 0) {
            // The file stays ours; its permission bits below still match the old file.
        }
        ok = ::fchmod(fd.Get(), mode) == 0;
    }
    ok = ok && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncDirectory(DirectoryOf(path));
    return true;
}

// Writing through a symbolic link updates its target and keeps the link.
std::string LinkTarget(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string target(real);
    std::free(real);
    return target;
}

// What a get call hands back before it is cut to the caller's buffer.
struct Answer {
    std::u16string text;
    bool list = false;  // names, each ended by a NUL
};

Answer Query(const Name& section, const Name& key, std::u16string fallback, const char* file) {
    FileData data;
    const bool loaded =
        file != nullptr && *file != '\0' && ReadFile(HostPath(file), data) == Load::kOk;
    const auto visit = [&data](const auto& fn) {
        return data.utf16 ? fn(Document<char16_t>(data.wide)) : fn(Document<char>(data.narrow));
    };
    if (!section || !key) {
        Answer answer{{}, true};
        if (!loaded) return answer;
        const auto names = visit([&](const auto& doc) {
            return section ? doc.KeyNames(FoldName(Trim(*section))) : doc.SectionNames();
        });
        for (const std::u16string& name : names) {
            answer.text += name;
            answer.text += u'\0';
        }
        return answer;
    }
    while (!fallback.empty() && fallback.back() == u' ') fallback.pop_back();
    if (loaded) {
        const auto value = visit([&](const auto& doc) {
            return doc.Value(FoldName(Trim(*section)), FoldName(Trim(*key)));
        });
        if (value) return {std::u16string(StripQuotes(*value)), false};
    }
    return {std::move(fallback), false};
}

template <class C>
std::uint32_t CopyOut(std::basic_string_view<C> text, bool list, C* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    if (!list) {
        const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::copy_n(text.data(), n, buffer);
        buffer[n] = C{};
        return static_cast<std::uint32_t>(n);
    }
    if (text.size() < size) {
        std::copy_n(text.data(), text.size(), buffer);
        buffer[text.size()] = C{};
        if (text.empty() && size > 1) buffer[1] = C{};
        return static_cast<std::uint32_t>(text.size());
    }
    if (size < 2) {
        buffer[0] = C{};
        return 0;
    }
    std::copy_n(text.data(), size - 2, buffer);
    buffer[size - 2] = C{};
    buffer[size - 1] = C{};
    return size - 2;
}

std::uint32_t ParseInteger(std::u16string_view s) {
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
    std::uint32_t value = 0;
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
        value = value * base + digit;  // wraps modulo 2^32, as on Windows
    }
    return negative ? 0U - value : value;
}

bool Write(const Name& section, const Name& key, const Name& value, const char* file) {
    if (!section || file == nullptr || *file == '\0') return false;
    const auto request = MakeRequest(*section, key, value);
    if (!request) return false;
    const std::string path = LinkTarget(HostPath(file));
    FileData data;
    switch (ReadFile(path, data)) {
        case Load::kFailed:
            return false;
        case Load::kMissing:
            if (!request->key || !request->value) {
                // Windows leaves an empty file behind after deleting from a missing one. No
                // O_TRUNC: a file that appeared meanwhile keeps its content.
                CUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
                return fd.Get() >= 0 && fd.Close();
            }
            return ReplaceFile(path, Apply<char>({}, *request), nullptr);
        case Load::kOk:
            break;
    }
    std::string bytes;
    if (data.utf16) {
        const std::u16string edited = Apply<char16_t>(data.wide, *request);
        if (edited == data.wide) return true;
        bytes = Utf16LeBytes(edited, data.oddTail);
    } else {
        bytes = Apply<char>(data.narrow, *request);
        if (bytes == data.narrow) return true;
    }
    return MayWriteFile(path) && ReplaceFile(path, bytes, &data.info);
}

Name FromWide(const char16_t* s) { return s != nullptr ? Name(s) : std::nullopt; }
Name FromNarrow(const char* s) { return s != nullptr ? Name(Utf8ToUtf16(s)) : std::nullopt; }

std::string FileName(const char16_t* file) {
    return file != nullptr ? Utf16ToUtf8(file) : std::string();
}

}  // namespace

std::uint32_t CPosixProfileFiles::GetPrivateProfileIntW(const char16_t* section,
                                                        const char16_t* key,
                                                        std::int32_t defaultValue,
                                                        const char16_t* file) {
    const auto fallback = static_cast<std::uint32_t>(defaultValue);
    if (section == nullptr || key == nullptr || file == nullptr) return fallback;
    const std::u16string text =
        Query(FromWide(section), FromWide(key), u"", FileName(file).c_str()).text;
    if (text.empty()) return fallback;
    return ParseInteger(std::u16string_view(text).substr(0, kIntegerDigits));
}

std::uint32_t CPosixProfileFiles::GetPrivateProfileStringW(const char16_t* section,
                                                           const char16_t* key,
                                                           const char16_t* defaultValue,
                                                           char16_t* buffer, std::uint32_t size,
                                                           const char16_t* file) {
    if (buffer == nullptr || size == 0) return 0;
    const std::string name = FileName(file);
    const Answer answer =
        Query(FromWide(section), FromWide(key), defaultValue != nullptr ? defaultValue : u"",
              file != nullptr ? name.c_str() : nullptr);
    return CopyOut<char16_t>(answer.text, answer.list, buffer, size);
}

std::uint32_t CPosixProfileFiles::GetPrivateProfileStringA(const char* section, const char* key,
                                                           const char* defaultValue, char* buffer,
                                                           std::uint32_t size, const char* file) {
    if (buffer == nullptr || size == 0) return 0;
    const Answer answer =
        Query(FromNarrow(section), FromNarrow(key),
              defaultValue != nullptr ? Utf8ToUtf16(defaultValue) : std::u16string(), file);
    // Counted in bytes, so a cut may split a character, as a double-byte code page does on
    // Windows; it always ends inside the buffer.
    return CopyOut<char>(Utf16ToUtf8(answer.text), answer.list, buffer, size);
}

bool CPosixProfileFiles::WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                                    const char16_t* value, const char16_t* file) {
    const std::string name = FileName(file);
    return Write(FromWide(section), FromWide(key), FromWide(value),
                 file != nullptr ? name.c_str() : nullptr);
}

bool CPosixProfileFiles::WritePrivateProfileStringA(const char* section, const char* key,
                                                    const char* value, const char* file) {
    return Write(FromNarrow(section), FromNarrow(key), FromNarrow(value), file);
}

}  // namespace korvane::platform
