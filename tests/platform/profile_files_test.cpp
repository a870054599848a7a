// SPDX-License-Identifier: MIT
// The behaviour vectors of the profile calls, against the backend of the host the tests are
// built for; the cases about the POSIX file system come after them.
#ifdef _WIN32
#include "platform/win32/profile_files.h"
#else
#include "platform/posix/profile_files.h"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/utf.h"
#include "platform/posix/host_files.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
#ifdef _WIN32
using CHostProfileFiles = CWin32ProfileFiles;
// The narrow texts of these vectors are UTF-8, which is what the narrow calls read only where
// the ANSI code page is UTF-8.
bool AnsiIsUtf8() { return ::GetACP() == CP_UTF8; }
// Where Wine's profile calls differ from Windows's (the POSIX engine follows Windows), the
// vector stands for Windows and is left out under Wine.
bool UnderWine() {
    // The static makes the export lookup run once per process and keeps its answer. Wine's
    // ntdll.dll exports wine_get_version and the one of Windows does not, so finding the symbol is
    // enough to tell them apart.
    static const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}
#else
using CHostProfileFiles = CPosixProfileFiles;
// On a POSIX host both questions have a fixed answer, so the two skip macros below never skip and
// the vectors marked as differing under Wine run in full.
bool AnsiIsUtf8() { return true; }
bool UnderWine() { return false; }
#endif
// GTEST_SKIP returns from the function it is expanded in, so the macro belongs directly in a test
// body; inside a helper it would end only the helper and the test would run on.
#define SKIP_UNLESS_ANSI_IS_UTF8() \
    if (!AnsiIsUtf8()) GTEST_SKIP() << "narrow texts here are UTF-8, not this host's code page"
// The argument must be a string literal, because it is joined to the text before it by literal
// concatenation.
#define SKIP_UNDER_WINE(why) \
    if (UnderWine()) GTEST_SKIP() << "Wine differs from Windows: " why

// In UTF-8 each byte of a character beyond ASCII has its high bit set: ñ is C3 B1, and either byte
// gives true. Masking the bit works whether char is signed or not, which a comparison with 127
// would not.
bool HasNonAscii(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c & 0x80) != 0; });
}
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The UTF-16 form of an optional UTF-8 argument, for the W calls.
class Wide {
public:
    // A null argument stays apart from an empty string, since the calls treat them differently: a
    // null key asks for a list or deletes a section, while "" is a key with an empty name.
    explicit Wide(const char* s) {
        if (s != nullptr) text_ = Utf8ToUtf16(s);
    }
    // The pointer leads into this object and dies with it. Writing Wide(x).get() as a call
    // argument works because the temporary lives until the end of the full expression, which is
    // after the call has returned.
    const char16_t* get() const { return text_ ? text_->c_str() : nullptr; }

private:
    std::optional<std::u16string> text_;
};

// Writes the mark FF FE and then each unit with its low byte first, so '[' becomes 5B 00 whatever
// the byte order of the host. A character outside the basic plane arrives as two units and is
// written as two pairs of bytes.
std::string Utf16File(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// The return value is kept beside the text rather than derived from it, so a test can catch a call
// that copies the right text but counts it wrongly.
template <class C>
struct Reply {
    std::uint32_t ret = 0;
    std::basic_string<C> text;  // up to the terminator, or the whole buffer if there is none
};

// Larger than every value read with it, so a case that leaves the size out sees the whole text and
// only the cases naming a small size see a cut.
constexpr std::uint32_t kBig = 260;

// Gives each test a folder of its own and a fresh profile object. The helpers take names relative
// to that folder and mean test.ini when none is given, so a test seeds a file with Put, makes
// calls, and compares the raw bytes with Content.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef _WIN32
        // The counter separates the tests of one process. The name of a parameterised test holds a
        // slash, so its folder is nested one level deeper, which create_directories copes with.
        const fs::path folder = fs::temp_directory_path() /
                                ("korvane-profile-" + std::to_string(++folders_) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The counter starts again in each process, so a folder left by an earlier run can have
        // the same name. It has to go first, because create_directories returns true only if it
        // made something.
        fs::remove_all(folder);
        ASSERT_TRUE(fs::create_directories(folder));
        // The generic form has forward slashes, matching the one that Path puts in.
        dir_ = folder.generic_string();
#else
        std::string pattern = "/tmp/korvane-profile-XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and the
        // folder's real name is in pattern only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
#endif
    }

    // Each call here takes an error code, so a folder that is already gone or an entry that
    // refuses the change does not turn the clean-up itself into a failure.
    void TearDown() override {
        // Some tests take write permission away; give it back so everything can go.
        std::error_code ec;
        // The top folder comes first: without read and search permission on it the walk below
        // could not list anything.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
            // fs::permissions follows links, so changing a link would change its target, which may
            // lie outside the test's folder.
            if (!entry.is_symlink()) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
            }
        }
        fs::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name = "test.ini") const { return dir_ + "/" + name; }

    // Binary mode keeps CR, LF and NUL bytes as given, which the byte comparisons depend on. An
    // existing file is truncated and filled again rather than replaced, so it keeps its inode and
    // its permission bits.
    void Put(const std::string& bytes, const std::string& name = "test.ini") const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }

    // Gives nullopt when the file cannot be opened, so a test can tell a missing file from an
    // empty one: comparing with "" also demands that the file exists.
    std::optional<std::string> Content(const std::string& name = "test.ini") const {
        std::ifstream in(Path(name), std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The directory iterator gives names in no set order, so they are sorted for ElementsAre.
    // Names beginning with a dot are included, and that is how a temporary file left behind shows
    // up in these lists.
    std::vector<std::string> Entries(const std::string& sub = "") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(sub.empty() ? dir_ : Path(sub))) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

#ifndef _WIN32
    // lstat looks at a link itself and not at its target, which the symbolic link test needs. The
    // check is an EXPECT because the ASSERT forms can be used only in functions returning void.
    static struct stat Stat(const std::string& path) { struct stat info { };
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    }
#endif

    // The buffer is larger than size and filled with '#', so a write past size shows.
    Reply<char> ReadA(const char* section, const char* key, const char* def,
                      std::uint32_t size = kBig, std::optional<std::string> file = {}) {
        // An absent file means test.ini, while an engaged but empty string is passed on as an
        // empty name. The test of unnamed files depends on that difference.
        const std::string name = file.value_or(Path());
        std::vector<char> buffer(size + 8, '#');
        Reply<char> reply;
        reply.ret =
            profile_.GetPrivateProfileStringA(section, key, def, buffer.data(), size, name.c_str());
        CheckUntouched(buffer, size);
        // The search stops at size, so a call that wrote no terminator gives back all size
        // characters instead of running into the '#' guard, and the text comparison then fails.
        // With size 0 the text is empty.
        const auto end = std::find(buffer.begin(), buffer.begin() + size, '\0');
        reply.text.assign(buffer.begin(), end);
        return reply;
    }

    // The same steps as the narrow helper, but size and the return value count UTF-16 units here,
    // so one file can give different numbers through the two calls.
    Reply<char16_t> ReadW(const char* section, const char* key, const char* def,
                          std::uint32_t size = kBig, std::optional<std::string> file = {}) {
        const std::u16string name = Utf8ToUtf16(file.value_or(Path()));
        std::vector<char16_t> buffer(size + 8, u'#');
        Reply<char16_t> reply;
        reply.ret =
            profile_.GetPrivateProfileStringW(Wide(section).get(), Wide(key).get(), Wide(def).get(),
                                              buffer.data(), size, name.c_str());
        CheckUntouched(buffer, size);
        const auto end = std::find(buffer.begin(), buffer.begin() + size, u'\0');
        reply.text.assign(buffer.begin(), end);
        return reply;
    }

    // Lists come back whole, terminators included.
    std::string ReadListA(const char* section, std::uint32_t size, std::uint32_t& ret) {
        // The whole buffer is returned, with embedded terminators and any '#' fill that the call
        // left. Callers therefore cut it with substr to the part the call must have written. The
        // default text must not turn up in a list.
        std::vector<char> buffer(size + 8, '#');
        ret = profile_.GetPrivateProfileStringA(section, nullptr, "unused", buffer.data(), size,
                                                Path().c_str());
        CheckUntouched(buffer, size);
        return std::string(buffer.begin(), buffer.begin() + size);
    }

    // The result is unsigned, so a negative default or value appears as its two's complement: a
    // default of -1 comes back as 4294967295.
    std::uint32_t Int(const char* section, const char* key, std::int32_t def) {
        return profile_.GetPrivateProfileIntW(Wide(section).get(), Wide(key).get(), def,
                                              Utf8ToUtf16(Path()).c_str());
    }

    // A null value deletes the key and a null key deletes the section. Null pointers go through to
    // the call unchanged; only the file name is completed with the test's folder.
    bool WriteA(const char* section, const char* key, const char* value,
                const std::string& name = "test.ini") {
        return profile_.WritePrivateProfileStringA(section, key, value, Path(name).c_str());
    }

    bool WriteW(const char* section, const char* key, const char* value,
                const std::string& name = "test.ini") {
        return profile_.WritePrivateProfileStringW(Wide(section).get(), Wide(key).get(),
                                                   Wide(value).get(),
                                                   Utf8ToUtf16(Path(name)).c_str());
    }

    std::string dir_;
    CHostProfileFiles profile_;
#ifdef _WIN32
    // Shared by all tests of the process, as each test gets a new fixture object and an ordinary
    // member would start at 0 each time.
    static inline int folders_ = 0;
#endif

private:
    template <class C>
    static void CheckUntouched(const std::vector<C>& buffer, std::uint32_t size) {
        // The eight elements past size must still hold the '#' they were filled with. The ASSERT
        // ends the loop at the first changed one, so an overrun is reported once, with its index.
        for (std::size_t i = size; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], static_cast<C>('#')) << "written past the size at " << i;
        }
    }
};

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

// ---- GetPrivateProfileInt --------------------------------------------------------------------

TEST_F(ProfileTest, IntegerParsingAfterAWrite) {
    struct Case {
        std::string value;
        std::int32_t def;
        std::uint32_t expected;
    };
    // Numbers wrap at 32 bits: 4294967297 is 2^32 + 1 and gives 1. Digits end at the first other
    // character, so 42A94967297 gives 42, and text with no leading digit gives 0, not the default.
    // Only an empty value, also once unquoted, gives the default. Prefixes are case-sensitive:
    // 0x1F is 31 but 0X1F is 0. The last two cases show a length limit: a 5 in place 29 still
    // counts, while in place 30 it is dropped and the zeros before it give 0.
    const std::vector<Case> cases = {
        {"-1", 1, 4294967295U},
        {"+1", 1, 1},
        {"4294967296", 1, 0},
        {"4294967297", 1, 1},
        {"-4294967297", 1, 4294967295U},
        {"42A94967297", 1, 42},
        {"B4294967297", -1, 0},
        {"B4294967297", 1, 0},
        {"", 7, 7},
        {"''", 7, 7},
        {"056789", 0, 56789},
        {"+214 0", 0, 214},
        {"1x34", 0, 1},
        {"--5", 3, 0},
        {"0x1F", 0, 31},
        {"0X1F", 5, 0},
        {"0o17", 0, 15},
        {"0b101", 0, 5},
        {"0d9", 0, 0},
        {"\"-3\"", 0, 4294967293U},
        {"\" 42\"", 0, 42},
        {"\x01\x02 7", 0, 7},
        {std::string(28, '0') + "5", 9, 5},
        {std::string(29, '0') + "5", 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("value '" + c.value + "'");
        // Each case starts without a file, so the value read is the one just written and the write
        // has to create the file.
        std::remove(Path().c_str());
        ASSERT_TRUE(WriteA("Test", "ProfileInt", c.value.c_str()));
        EXPECT_EQ(Int("Test", "ProfileInt", c.def), c.expected);
    }
}

TEST_F(ProfileTest, IntegerFallsBackToTheDefaultWhenNothingIsThere) {
    // With no file at all the default comes back converted to unsigned, just as it does for a
    // missing key further down.
    EXPECT_EQ(Int("Test", "ProfileInt", -1), 4294967295U) << "no file";
    Put("[a]\r\nk=\r\nbare\r\nq=\"\"\r\n");
    EXPECT_EQ(Int("a", "k", 7), 7U) << "empty value";
    EXPECT_EQ(Int("a", "bare", 8), 8U) << "line without '='";
    EXPECT_EQ(Int("a", "q", 9), 9U) << "empty once the quotes are gone";
    EXPECT_EQ(Int("a", "missing", -2), 4294967294U);
    EXPECT_EQ(Int("b", "k", 3), 3U);
    // Called directly because the Int helper always names a file; a null name is a case of its
    // own.
    EXPECT_EQ(profile_.GetPrivateProfileIntW(u"a", u"k", 4, nullptr), 4U);
}

// One profile object serves every read here, so a parsed copy kept from the first call would show.
// The second content has the same length as the first, so a size comparison alone would not notice
// the change.
TEST_F(ProfileTest, EveryCallSeesTheFileAsItIsNow) {
    Put("[Test]\nProfileInt=123\n");
    EXPECT_EQ(Int("Test", "ProfileInt", 0), 123U);
    Put("[Test]\nProfileInt=124\n");
    EXPECT_EQ(Int("Test", "ProfileInt", 0), 124U);
    std::remove(Path().c_str());
    EXPECT_EQ(Int("Test", "ProfileInt", 421), 421U);

    // A write also starts from what another process left.
    if (UnderWine()) return;  // Wine rewrites the whole file from its parsed model.
    // The comment line appeared after the object last looked at the file. The write must keep it
    // and put the new key after the last key line, ahead of the comment.
    Put("[Test]\nProfileInt=125\n; added elsewhere\n");
    ASSERT_TRUE(WriteA("Test", "other", "1"));
    EXPECT_EQ(Content(), "[Test]\nProfileInt=125\nother=1\n; added elsewhere\n");
}

// ---- GetPrivateProfileString -----------------------------------------------------------------

constexpr const char* kDefault = "DEF";

// size counts the terminator and ret does not: "val1" needs a size of 5 and then returns 4.
struct ReadCase {
    const char* section;
    const char* key;
    const char* def;
    std::uint32_t size;
    std::uint32_t ret;
    std::string text;
};

class StandardFileTest : public ProfileTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(StandardFileTest, LookupsGiveWhatWindowsGives) {
    const std::string eol = GetParam();
    Put("[section1]" + eol + "name1=val1" + eol + "name2=\"val2\"" + eol + "name3" + eol +
        "name4=a" + eol + "[section2]" + eol);
    // The first match wins after trimming and without regard to case, so " SECTION1\t" finds
    // section1. With size 4 val1 is cut to "val" plus a terminator, and size 1 leaves room for the
    // terminator alone. Quotes come off before the cut, so "val2" in quotes fits whole into 5. A
    // default loses trailing spaces but not a tab: "tab\t " comes back as four characters. A line
    // without '=' such as name3 counts as missing, and a null default reads as empty.
    const std::vector<ReadCase> cases = {
        {"", "name1", "default", kBig, 7, "default"},
        {"notasection", "name1", "default", kBig, 7, "default"},
        {"", "name1", nullptr, kBig, 0, ""},
        {"section1", "notakey", "default  ", kBig, 7, "default"},
        {"section1", "notakey", "one two  ", kBig, 7, "one two"},
        {"section1", "notakey", "tab\t ", kBig, 4, "tab\t"},
        {"section1", "", "default", kBig, 7, "default"},
        {"section1", "notakey", "default", kBig, 7, "default"},
        {"section1", "name1", "default", 4, 3, "val"},
        {"section1", "name1", "default", 5, 4, "val1"},
        {"section1", "name4", "default", kBig, 1, "a"},
        {"section1", "name4", "default", 1, 0, ""},
        {"section1", "name2", "default", kBig, 4, "val2"},
        {"section1", "name2", "default", 5, 4, "val2"},
        {"section1", "name2", "default", 4, 3, "val"},
        {"section1", "NaMe1", "default", kBig, 4, "val1"},
        {" SECTION1\t", " name1 ", "default", kBig, 4, "val1"},
        {"section1", "name3", "default", kBig, 7, "default"},
        {"section2", "DoesntExist", "", kBig, 0, ""},
        {"section1", "notakey", "long default", 5, 4, "long"},
    };
    for (const ReadCase& c : cases) {
        // Wine cuts a quoted value before taking its quotes off.
        if (UnderWine() && std::string(c.key) == "name2" && c.size < kBig) continue;
        // Building these strings needs non-null names, which holds for each case in the table; a
        // case with a null section or key would need its own handling here.
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + " size " + std::to_string(c.size));
        const Reply<char> a = ReadA(c.section, c.key, c.def, c.size);
        EXPECT_EQ(a.ret, c.ret);
        EXPECT_EQ(a.text, c.text);
        const Reply<char16_t> w = ReadW(c.section, c.key, c.def, c.size);
        EXPECT_EQ(w.ret, c.ret);
        EXPECT_EQ(w.text, U(c.text));
    }
}

// With size 0 there is no room even for a terminator, so nothing may be written and 0 is returned,
// although both the value and the default have text.
TEST_P(StandardFileTest, SizeZeroLeavesTheBufferAlone) {
    Put("[section1]" + GetParam() + "name1=val1" + GetParam());
    char narrow[4] = {'x', 'y', 'z', '\0'};
    EXPECT_EQ(profile_.GetPrivateProfileStringA("section1", "name1", "default", narrow, 0,
                                                Path().c_str()),
              0U);
    EXPECT_STREQ(narrow, "xyz");
    char16_t wide[4] = {u'x', u'y', u'z', u'\0'};
    EXPECT_EQ(profile_.GetPrivateProfileStringW(u"section1", u"name1", u"default", wide, 0,
                                                U(Path()).c_str()),
              0U);
    EXPECT_EQ(std::u16string(wide), u"xyz");
}

INSTANTIATE_TEST_SUITE_P(LineEnds, StandardFileTest, ::testing::Values("\r\n", "\r", "\n"),
                         [](const auto& param) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so the raw line ends have to be turned into words.
                             return param.param == "\r\n" ? "CRLF"s
                                    : param.param == "\r" ? "CR"s
                                                          : "LF"s;
                         });

TEST_F(ProfileTest, MissingOrUnnamedFileGivesTheDefault) {
    // Three ways of having nothing to read: an empty name, a file that does not exist, and a name
    // that exists but is a folder.
    const std::vector<std::optional<std::string>> names = {"", Path("nonexistent"), dir_};
    for (const auto& name : names) {
        SCOPED_TRACE(*name);
        const Reply<char> a = ReadA("section1", "name1", "default", kBig, name);
        EXPECT_EQ(a.ret, 7U);
        EXPECT_EQ(a.text, "default");
        const Reply<char16_t> w = ReadW("section1", "name1", "default", kBig, name);
        EXPECT_EQ(w.ret, 7U);
        EXPECT_EQ(w.text, u"default");
    }
    // A null name cannot be expressed through ReadA, which would put test.ini in its place, so the
    // call is made directly.
    char buffer[16];
    EXPECT_EQ(
        profile_.GetPrivateProfileStringA("s", "k", "default", buffer, sizeof buffer, nullptr), 7U);
    EXPECT_STREQ(buffer, "default");
}

// A header's name runs to the last ']' of its line: "[a]b]" names "a]b", and "[a]junk" names "a".
// Without a ']' the line is no header, so the keys after "[a" still belong to [s]. Only the first
// of two sections with the same name is searched, so j under the later [A] is missed. Keys before
// the first header belong to no section, not even to "".
TEST_F(ProfileTest, ParsingRules) {
    struct Case {
        std::string file;
        const char* section;
        const char* key;
        std::string expected;  // kDefault when the lookup must miss
    };
    // Blanks around names and values include control characters such as 0x1A. One matching pair of
    // quotes comes off, so ''s'' gives 's', while a lone quote or an unmatched pair stays. The
    // first line with the key decides, even one without '=', which gives the default. A ';' makes
    // a comment only at the start of a line; after a value it belongs to the value, and '#' is an
    // ordinary character.
    const std::vector<Case> cases = {
        {"[a]\r\n  key  =  v a l  \r\n", "a", "key", "v a l"},
        {"[a]\r\n\t\x0b\x0c\x1a k \x1a= v\t\x1a\r\n", "a", "k", "v"},
        {"[a]\r\nk='x'\r\n", "a", "k", "x"},
        {"[a]\r\nq=\"x'\r\n", "a", "q", "\"x'"},
        {"[a]\r\nk=''s''\r\n", "a", "k", "'s'"},
        {"[a]\r\nk=\"\r\n", "a", "k", "\""},
        {"[a]\r\nk=\"  padded  \"\r\n", "a", "k", "  padded  "},
        {"[a]\r\nk=1\r\nk=2\r\n", "a", "k", "1"},
        {"[a]\r\nk\r\nk=2\r\n", "a", "k", kDefault},
        {"[a]\r\nk=a=b\r\n", "a", "k", "a=b"},
        {"[a]\r\nk=\r\n", "a", "k", ""},
        {"[a]\r\n=v\r\n", "a", "", "v"},
        {"[a]\r\n;k=v\r\n", "a", ";k", kDefault},
        {"[a]\r\n  ; k=v\r\n", "a", "; k", kDefault},
        {"[a]\r\n;c\r\nk=v\r\n", "a", "k", "v"},
        {"[a]\r\n#k=v\r\n", "a", "#k", "v"},
        {"[a]\r\nk=v ;c\r\n", "a", "k", "v ;c"},
        {"[ a b ]\r\nk=v\r\n", "a b", "k", "v"},
        {"[a]b]\r\nk=v\r\n", "a]b", "k", "v"},
        {"[a]junk\r\nk=v\r\n", "a", "k", "v"},
        {"[s]\r\n[a\r\nk=v\r\n", "s", "k", "v"},
        {"k=v\r\n[a]\r\n", "", "k", kDefault},
        {"k=v\r\n[]\r\nk=w\r\n", "", "k", "w"},
        {"[a]\r\nk=1\r\n[A]\r\nk=2\r\nj=3\r\n", "a", "k", "1"},
        {"[a]\r\nk=1\r\n[A]\r\nk=2\r\nj=3\r\n", "a", "j", kDefault},
        {"[a]\r\n\r\n\r\nk=v\r\n", "a", "k", "v"},
        {"[a]\r\nx=1\ny=2\rk=mixed", "a", "k", "mixed"},
        {"[a]\r\nx=1\ny=2\rk=mixed", "a", "y", "2"},
        {"[a]\r\r\nk=v\r\n", "a", "k", "v"},
        {"[ÄÖÞ]\r\nÉtat=1\r\n", "äöþ", "éTAT", "1"},
        {"[Привет]\r\nЁлка=2\r\n", "ПРИВЕТ", "ёЛКА", "2"},
        {"[ΑΒΓ]\r\nk=3\r\n", "αβγ", "K", "3"},
        {"[ĿĀ]\r\nk=4\r\n", "ŀā", "k", "4"},
        {"[Ÿ]\r\nk=5\r\n", "ÿ", "k", "5"},
        {"[×]\r\nk=6\r\n", "÷", "k", kDefault},
        {"\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", kDefault},
        {"\xEF\xBB\xBF;c\r\n[s]\r\nk=v\r\n", "s", "k", "v"},
    };
    // Letters outside ASCII fold too, including Ÿ and ÿ, whose codes are not a fixed step apart; ×
    // and ÷ differ by 0x20 as Ä and ä do, yet are not a pair. A UTF-8 mark is not stripped: it
    // spoils a header on the first line but does no harm ahead of a comment.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.file) + " " + c.section + "/" + c.key);
        if (!AnsiIsUtf8() && HasNonAscii(c.file)) continue;
        // Wine finds ';' lines by name, reads a UTF-8 mark and takes "" for the keys before
        // the first section.
        if (UnderWine() &&
            (c.file.find(";k") != std::string::npos || c.file.find("; k") != std::string::npos ||
             c.file.rfind("\xEF\xBB\xBF[", 0) == 0 || c.file.rfind("k=v", 0) == 0)) {
            continue;
        }
        // The file is truncated and filled again for each case, so all cases go through the same
        // path and the same profile object in turn.
        Put(c.file);
        EXPECT_EQ(ReadA(c.section, c.key, kDefault).text, c.expected);
        EXPECT_EQ(ReadW(c.section, c.key, kDefault).text, U(c.expected));
    }
}

TEST_F(ProfileTest, SectionWithEmptyNameAndKeyWithEmptyName) {
    SKIP_UNDER_WINE("\"\" names the keys before the first section there, not \"[]\"");
    // The s suffix keeps the final NUL byte, which a plain C string would lose, so the file really
    // ends in one. The first key line precedes any header, and the lookup with "" must pass over
    // it and find the one under "[]".
    Put("\r\nkey=val_no_section\r\n[]\r\nkey=val_e_section\r\n[s]\r\n=val_no_key\r\n[t]\r\n\0"s);
    const Reply<char16_t> empty_section = ReadW("", "key", "", 100);
    EXPECT_EQ(empty_section.ret, 13U);
    EXPECT_EQ(empty_section.text, u"val_e_section");
    const Reply<char16_t> empty_key = ReadW("s", "", "", 100);
    EXPECT_EQ(empty_key.ret, 10U);
    EXPECT_EQ(empty_key.text, u"val_no_key");
    EXPECT_EQ(ReadA("", "key", "", 100).text, "val_e_section");
}

TEST_F(ProfileTest, LongValueIsCutToTheBuffer) {
    std::string value;
    // The repeating alphabet makes each position recognisable, so a cut that starts or ends in the
    // wrong place shows. Of 300 characters 259 fit into 260 beside the terminator.
    for (int i = 0; i < 300; ++i) value.push_back(static_cast<char>('a' + i % 26));
    Put("[a]\r\nk=" + value + "\r\n");
    const Reply<char> a = ReadA("a", "k", "", 260);
    EXPECT_EQ(a.ret, 259U);
    EXPECT_EQ(a.text, value.substr(0, 259));
    const Reply<char16_t> w = ReadW("a", "k", "", 260);
    EXPECT_EQ(w.ret, 259U);
    EXPECT_EQ(w.text, U(value.substr(0, 259)));
}

// In UTF-8 "añb" is the four bytes 61 C3 B1 62, but it is three UTF-16 units. The narrow call cuts
// by bytes, even inside a character: size 3 leaves "a" and the first half of ñ, where the wide
// call with the same size returns "añ" whole.
TEST_F(ProfileTest, NarrowCallCountsBytes) {
    SKIP_UNLESS_ANSI_IS_UTF8();
    Put("[a]\r\nk=añb\r\n");  // ñ is two bytes
    struct Case {
        std::uint32_t size;
        std::uint32_t ret;
        std::string narrow;
        std::uint32_t wideRet;
        std::u16string wide;
    };
    const std::vector<Case> cases = {
        {3, 2, "a\xC3", 2, u"añ"},
        {4, 3, "añ", 3, u"añb"},
        {5, 4, "añb", 3, u"añb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const Reply<char> a = ReadA("a", "k", "", c.size);
        EXPECT_EQ(a.ret, c.ret);
        EXPECT_EQ(a.text, c.narrow);
        const Reply<char16_t> w = ReadW("a", "k", "", c.size);
        EXPECT_EQ(w.ret, c.wideRet);
        EXPECT_EQ(w.text, c.wide);
    }
}

TEST_F(ProfileTest, ListsOfSectionsAndKeys) {
    Put("[s]\r\nname1=val1\r\nname2=\r\nname3\r\nname4=val4\r\n\0"s);
    std::uint32_t ret = 0;
    // Each name carries its terminator and one more ends the list. Three names of five letters
    // take 18 characters, which is the return value; the closing terminator is the nineteenth.
    // name3 has no '=' and is left out, while name2 is listed although its value is empty.
    EXPECT_EQ(ReadListA("s", 30, ret).substr(0, 19), "name1\0name2\0name4\0\0"s);
    EXPECT_EQ(ret, 18U);
    ASSERT_TRUE(WriteA("s", "name5", "val5"));
    EXPECT_EQ(ReadListA("s", 30, ret).substr(0, 25), "name1\0name2\0name4\0name5\0\0"s);
    EXPECT_EQ(ret, 24U);
    // A cut list ends in two terminators and returns size - 2.
    if (UnderWine()) return;  // Wine leaves one and gives a missing section the default.
    // Size 10 leaves eight characters for names, which cuts the second one after "na", and the
    // last two places hold the terminators. Callers can tell a cut list by the return value of
    // size - 2.
    EXPECT_EQ(ReadListA("s", 10, ret), "name1\0na\0\0"s);
    EXPECT_EQ(ret, 8U);
    // A missing section gives an empty list, just the two terminators and a return of 0, and not
    // the default text that the helper passes.
    EXPECT_EQ(ReadListA("nosuch", 4, ret).substr(0, 2), "\0\0"s);
    EXPECT_EQ(ret, 0U);

    // The blanks inside the first header are not part of its name, so the three names have eight
    // letters each and the full list counts 27.
    Put("[ section1 ]\r\n[section2]\r\n[section3]\r\n\0"s);
    EXPECT_EQ(ReadListA(nullptr, 40, ret).substr(0, 28), "section1\0section2\0section3\0\0"s);
    EXPECT_EQ(ret, 27U);
    // A buffer of 12 units holds ten of the list: section1, its terminator and the first letter of
    // the next name. The comparison covers all 12, so both closing terminators are checked as
    // well.
    char16_t wide[12];
    EXPECT_EQ(
        profile_.GetPrivateProfileStringW(nullptr, nullptr, nullptr, wide, 12, U(Path()).c_str()),
        10U);
    EXPECT_EQ(std::u16string(wide, 12), u"section1\0s\0\0"s);
}

// ---- Encodings -------------------------------------------------------------------------------

TEST_F(ProfileTest, MalformedUtf8ReadsAsReplacementCharacter) {
    SKIP_UNLESS_ANSI_IS_UTF8();
    // The literal is split because a hex escape takes in every hex digit that follows, and b is
    // one. Joined up, it would no longer be the byte FF followed by a letter.
    Put("[s]\r\nk=a\xFF"
        "b\r\n");
    EXPECT_EQ(ReadW("s", "k", "").text, u"a\uFFFDb");
    EXPECT_EQ(ReadA("s", "k", "").text,
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(ProfileTest, Utf16FileIsReadByBothCalls) {
    SKIP_UNLESS_ANSI_IS_UTF8();
    // The narrow reply counts UTF-8 bytes although the file is UTF-16: ü and ß take two each, the
    // emoji four and the other four characters one each, which makes the 12 expected below.
    Put(Utf16File(u"[Größe]\r\nk=Grüße 😀\r\nn=\"42\"\r\n"));
    EXPECT_EQ(ReadW("größe", "K", "").text, u"Grüße 😀");
    const Reply<char> a = ReadA("GRÖßE", "k", "");
    EXPECT_EQ(a.text, "Grüße 😀");
    EXPECT_EQ(a.ret, 12U);
    EXPECT_EQ(Int("Größe", "n", 0), 42U);
}

TEST_F(ProfileTest, Utf16FileStaysUtf16WithItsMark) {
    SKIP_UNLESS_ANSI_IS_UTF8();
    SKIP_UNDER_WINE("it rewrites the file with CRLF line ends");
    struct Case {
        std::u16string before;
        bool wide;
        const char* section;
        const char* key;
        const char* value;
        std::u16string after;
    };
    // before and after leave out the mark, which Utf16File adds, so the first two cases start from
    // a file holding nothing else. The mark decides the encoding whichever call writes. New lines
    // take the line end in use, and an unfinished last line is ended first: "[a]\nk=1" gains an LF
    // before "[b]".
    const std::vector<Case> cases = {
        {u"", true, "s", "k", "v", u"[s]\r\nk=v\r\n"},
        {u"", false, "s", "k", "v", u"[s]\r\nk=v\r\n"},
        {u"[Größe]\r\nk=alt\r\n", false, "größe", "k", "neu", u"[Größe]\r\nk=neu\r\n"},
        {u"[Größe]\r\nk=alt\r\n", true, "Größe", "j", "😀", u"[Größe]\r\nk=alt\r\nj=😀\r\n"},
        {u"[a]\nk=1", false, "b", "ü", "2", u"[a]\nk=1\n[b]\nü=2\n"},
        {u"[a]\r\nk=1\r\nj=2\r\n", true, "a", "k", nullptr, u"[a]\r\nj=2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.before) + (c.wide ? " W" : " A"));
        Put(Utf16File(c.before));
        ASSERT_TRUE(c.wide ? WriteW(c.section, c.key, c.value) : WriteA(c.section, c.key, c.value));
        EXPECT_EQ(Content(), Utf16File(c.after));
    }
}

TEST_F(ProfileTest, Utf16FileKeepsAnOddLastByte) {
    SKIP_UNDER_WINE("it rewrites the file and completes the odd byte");
    // The extra byte is half a UTF-16 unit and cannot be decoded. The edit must carry it through
    // at the end of the file rather than drop it or pad it.
    Put(Utf16File(u"[s]\r\nk=1\r\n") + "\x41");
    ASSERT_TRUE(WriteW("s", "k", "2"));
    EXPECT_EQ(Content(), Utf16File(u"[s]\r\nk=2\r\n") + "\x41");
}

TEST_F(ProfileTest, NewFileIsUtf8WithoutMark) {
    SKIP_UNLESS_ANSI_IS_UTF8();
    // The W call creates this file, so its UTF-16 arguments must not decide the encoding on disk:
    // without a mark already there, the text is stored as narrow bytes.
    ASSERT_TRUE(WriteW("Größe", "Schlüssel", "Wert 😀"));
    EXPECT_EQ(Content(), "[Größe]\r\nSchlüssel=Wert 😀\r\n");
    EXPECT_EQ(ReadA("GRÖßE", "schlÜssel", "").text, "Wert 😀");
}

// ---- WritePrivateProfileString ---------------------------------------------------------------

TEST_F(ProfileTest, WritesOnAMissingFile) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        bool ok;
        std::optional<std::string> file;  // none: no file may exist afterwards
    };
    // Without a section the call fails and must not create a file. A delete on a missing file
    // succeeds and leaves an empty one. An empty value is not a delete: it writes "key=".
    const std::vector<Case> cases = {
        {nullptr, "key", "string", false, std::nullopt},
        {nullptr, nullptr, nullptr, false, std::nullopt},
        {"App", nullptr, "string", true, ""},
        {"App", "key", nullptr, true, ""},
        {"App", "key", "", true, "[App]\r\nkey=\r\n"},
        {"App", "key", "value", true, "[App]\r\nkey=value\r\n"},
    };
    for (const bool wide : {false, true}) {
        for (const Case& c : cases) {
            // A delete on a missing file leaves the empty file there on Windows, none on Wine.
            if (UnderWine() && c.file == "") continue;
            SCOPED_TRACE(::testing::Message()
                         << (wide ? "W " : "A ") << (c.section ? c.section : "NULL") << "/"
                         << (c.key ? c.key : "NULL") << "/" << (c.value ? c.value : "NULL"));
            // The cases before this one may have created the file, and each case is about starting
            // without it.
            std::remove(Path().c_str());
            EXPECT_EQ(wide ? WriteW(c.section, c.key, c.value) : WriteA(c.section, c.key, c.value),
                      c.ok);
            // Both sides are optional: nullopt matches only when no file can be opened, and ""
            // only when an empty one exists.
            EXPECT_EQ(Content(), c.file);
        }
    }
}

TEST_F(ProfileTest, WritesWithoutAUsableFileNameFail) {
    // The empty file is put there so that the final listing proves two things: it is still there,
    // and none of the refused calls made another.
    Put("");
    EXPECT_FALSE(WriteA(nullptr, "key", "string"));
    EXPECT_EQ(Content(), "");
    EXPECT_FALSE(profile_.WritePrivateProfileStringA("App", "key", "string", ""));
    EXPECT_FALSE(profile_.WritePrivateProfileStringA("App", "key", "string", nullptr));
    EXPECT_FALSE(profile_.WritePrivateProfileStringW(u"App", u"key", u"string", u""));
    EXPECT_FALSE(profile_.WritePrivateProfileStringW(u"App", u"key", u"string", nullptr));
    EXPECT_THAT(Entries(), ElementsAre("test.ini"));
}

// Deletes fail here as well, unlike a delete on a missing file in an existing folder, since there
// is nowhere to put even an empty file.
TEST_F(ProfileTest, WriteIntoAMissingDirectoryCreatesNothing) {
    EXPECT_FALSE(WriteA("App", "key", "value", "nodir/test.ini"));
    EXPECT_FALSE(WriteA("App", "key", nullptr, "nodir/test.ini"));
    EXPECT_FALSE(WriteW("App", nullptr, nullptr, "nodir/test.ini"));
    EXPECT_THAT(Entries(), IsEmpty());
}

TEST_F(ProfileTest, SequenceOfWritesAndDeletes) {
    Put("");
    struct Step {
        const char* section;
        const char* key;
        const char* value;
        std::string file;
    };
    const std::string full =
        "[App1]\r\nkey1=string1\r\nkey2=string2\r\nkey3=string3\r\n"
        "[App2]\r\nkey4=string4\r\n[App3]\r\nkey5=string5\r\n";
    // The steps build on one another, and file is the whole content after its step, so a step
    // can't be moved or removed alone. Deleting key2 or App2 a second time changes nothing and
    // still succeeds. A null key deletes the section even when a value is given, and deleting the
    // last key leaves its header behind.
    const std::vector<Step> steps = {
        {"App1", "key1", "string1", "[App1]\r\nkey1=string1\r\n"},
        {"App1", "key2", "string2", "[App1]\r\nkey1=string1\r\nkey2=string2\r\n"},
        {"App1", "key3", "string3", "[App1]\r\nkey1=string1\r\nkey2=string2\r\nkey3=string3\r\n"},
        {"App2", "key4", "string4",
         "[App1]\r\nkey1=string1\r\nkey2=string2\r\nkey3=string3\r\n[App2]\r\nkey4=string4\r\n"},
        {"App3", "key5", "string5", full},
        {"App1", "key2", nullptr,
         "[App1]\r\nkey1=string1\r\nkey3=string3\r\n[App2]\r\nkey4=string4\r\n[App3]\r\nkey5="
         "string5\r\n"},
        {"App1", "key2", nullptr,
         "[App1]\r\nkey1=string1\r\nkey3=string3\r\n[App2]\r\nkey4=string4\r\n[App3]\r\nkey5="
         "string5\r\n"},
        {"App1", nullptr, "string1", "[App2]\r\nkey4=string4\r\n[App3]\r\nkey5=string5\r\n"},
        {"App2", nullptr, nullptr, "[App3]\r\nkey5=string5\r\n"},
        {"App2", nullptr, nullptr, "[App3]\r\nkey5=string5\r\n"},
        {"App3", "key5", nullptr, "[App3]\r\n"},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_TRUE(WriteA(steps[i].section, steps[i].key, steps[i].value));
        EXPECT_EQ(Content(), steps[i].file);
    }
}

// Everything outside the edited spot must survive byte for byte: blank lines, comments, NUL bytes,
// indentation and mixed line ends. That is why the cases compare whole files rather than reading
// keys back.
TEST_F(ProfileTest, EditsInPlace) {
    SKIP_UNDER_WINE("it rewrites the whole file from its parsed model");
    struct Case {
        std::string before;
        const char* section;
        const char* key;
        const char* value;
        std::string after;
    };
    // A new key goes after the last key line of the first matching section, or right under the
    // header if there is none, ahead of blank lines and comments. A replaced value keeps the
    // blanks around it but loses old quotes, and of duplicate keys only the first is set. Deleting
    // a key removes all its duplicates in the first section but leaves a later [A] alone, whereas
    // deleting a section removes every section of that name.
    const std::vector<Case> cases = {
        {"Data \0 before \0 first \0 section"s, "section1", "key1", "string1",
         "Data \0 before \0 first \0 section\r\n[section1]\r\nkey1=string1\r\n"s},
        {"; head\n\n[a]\n  key  =  old  \n\tother = x\n\n[b]\nk=v\n", "a", "key", "new",
         "; head\n\n[a]\n  key  =  new  \n\tother = x\n\n[b]\nk=v\n"},
        {"[a]\nx=1\n\n; about b\n[b]\n", "a", "y", "2", "[a]\nx=1\ny=2\n\n; about b\n[b]\n"},
        {"[a]\r\nx=1\r\n[b]\ny=1", "b", "z", "3", "[a]\r\nx=1\r\n[b]\ny=1\r\nz=3\r\n"},
        {"[a]\nx=1", "b", "k", "v", "[a]\nx=1\n[b]\nk=v\n"},
        {"[a]\rx=1\r", "a", "x", "2", "[a]\rx=2\r"},
        {"[a]\rx=1\r", "a", "y", "3", "[a]\rx=1\ry=3\r"},
        {"[a]\r\n; only comment\r\n[b]\r\n", "a", "k", "v",
         "[a]\r\nk=v\r\n; only comment\r\n[b]\r\n"},
        {"[a]\r\n;k=1\r\n", "a", "k", "2", "[a]\r\nk=2\r\n;k=1\r\n"},
        {"[a]\r\nk=1\r\nk=2\r\n", "a", "k", "3", "[a]\r\nk=3\r\nk=2\r\n"},
        {"[a]\r\nx=1\r\n[b]\r\n[A]\r\ny=1\r\n", "a", "y", "2",
         "[a]\r\nx=1\r\ny=2\r\n[b]\r\n[A]\r\ny=1\r\n"},
        {"[a]\r\n  flag  \r\n", "a", "flag", "1", "[a]\r\n  flag=1  \r\n"},
        {"[a]\r\nk=   \r\n", "a", "k", "v", "[a]\r\nk=v   \r\n"},
        {"[a]\r\nk=\"old\"\r\n", "a", "k", "new", "[a]\r\nk=new\r\n"},
        {"[Sec]\r\nKey=1\r\n", "sec", "KEY", "2", "[Sec]\r\nKey=2\r\n"},
        {"[a]\r\n", "a", "k", " \t v ", "[a]\r\nk=v \r\n"},
        {"[a]\r\n", "  a ", " k ", "v", "[a]\r\nk=v\r\n"},
        {"", " n ", " k ", "v", "[n]\r\nk=v\r\n"},
        {"[a]\r\nk=1\r\n\0\0\r\n[b]\r\n"s, "a", "k", "2", "[a]\r\nk=2\r\n\0\0\r\n[b]\r\n"s},
        {"k=0\r\n[a]\r\n", "a", "k", "1", "k=0\r\n[a]\r\nk=1\r\n"},
        {"k=0\r\n", "", "k", "1", "k=0\r\n[]\r\nk=1\r\n"},
        {"k=0\r\n[]\r\nk=1\r\n", "", "k", "2", "k=0\r\n[]\r\nk=2\r\n"},
        {"\xEF\xBB\xBF[s]\r\nk=v\r\n", "s", "k", "x", "\xEF\xBB\xBF[s]\r\nk=v\r\n[s]\r\nk=x\r\n"},
        {"; c\n[a]\n\nk=1\n  j = 2\n", "a", "j", nullptr, "; c\n[a]\n\nk=1\n"},
        {"[a]\r\nk=1\r\nx=0\r\nK=2\r\n[A]\r\nk=3\r\n", "a", "k", nullptr,
         "[a]\r\nx=0\r\n[A]\r\nk=3\r\n"},
        {"[a]\r\nk=1", "a", "k", nullptr, "[a]\r\n"},
        {"[a]\r\nk=1\r\n; c\r\n[b]\r\nj=2\r\n", "a", nullptr, nullptr, "[b]\r\nj=2\r\n"},
        {"[a]\r\nk=1\r\n[b]\r\nj=2", "B", nullptr, nullptr, "[a]\r\nk=1\r\n"},
        {"[a]\r\nk=1\r\n", "b", nullptr, nullptr, "[a]\r\nk=1\r\n"},
        {"[a]\r\nk=1\r\n", "a", "j", nullptr, "[a]\r\nk=1\r\n"},
        {"[a]\r\nk=v \t\r\n; c \r\n", "a", "k", "v \t", "[a]\r\nk=v \t\r\n; c \r\n"},
        {"[a]\r\nk=1 \r\n", "a", "k", "2 ", "[a]\r\nk=2 \r\n"},
        {"[a]\r\nk=1\r\n[b]\r\n[A]\r\nk=2\r\n", "a", nullptr, nullptr, "[b]\r\n"},
    };
    for (const bool wide : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.before) + (wide ? " W " : " A ") + c.section +
                         "/" + (c.key ? c.key : "NULL") + "/" + (c.value ? c.value : "NULL"));
            Put(c.before);
            // A new value loses its leading blanks and keeps trailing ones, so " \t v " is stored
            // as "v ". Trailing blanks already on the line are not doubled: "k=1 " set to "2 "
            // becomes "k=2 ".
            EXPECT_TRUE(wide ? WriteW(c.section, c.key, c.value)
                             : WriteA(c.section, c.key, c.value));
            EXPECT_EQ(Content(), c.after);
        }
    }
}

// ---- The safe forms --------------------------------------------------------------------------

TEST_F(ProfileTest, TextThatWouldAddLinesIsRefused) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each text would read back as something else: a line break starts a new line, ']' in a
    // section closes its header early, '=' in a key ends the key, and a leading '[' or ';' makes a
    // header or a comment, also after a blank. The same names are refused for deletes, where the
    // value is null.
    const std::vector<Case> cases = {
        {"a", "k", "x\r\n[evil]\r\ny=z"},
        {"a", "k", "x\ny"},
        {"a", "k", "x\ry"},
        {"a", "k\n", "v"},
        {"a\r", "k", "v"},
        {"evil]\r\n[a", "k", "v"},
        {"a", "a=b", "v"},
        {"a", "[k", "v"},
        {"a", " [k", "v"},
        {"a", ";k", "v"},
        {"a]b", "k", "v"},
        {"a", "k=", nullptr},
        {"a]", nullptr, nullptr},
    };
    const std::string original = "[a]\r\nk=v\r\n";
    Put(original);
#ifndef _WIN32
    // A rewrite puts a new file in place, so an unchanged inode shows that no refused call rewrote
    // the file, not even with the same bytes.
    const ino_t inode = Stat(Path()).st_ino;
#endif
    for (const bool wide : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(std::string(c.section) + "|" +
                                                  (c.key ? c.key : "NULL") + "|" +
                                                  (c.value ? c.value : "NULL")) +
                         (wide ? " W" : " A"));
            EXPECT_FALSE(wide ? WriteW(c.section, c.key, c.value)
                              : WriteA(c.section, c.key, c.value));
            EXPECT_EQ(Content(), original);
            // The same call on a file that does not exist must fail before anything is created;
            // the listing at the end checks it for all cases together.
            EXPECT_FALSE(wide ? WriteW(c.section, c.key, c.value, "new.ini")
                              : WriteA(c.section, c.key, c.value, "new.ini"));
        }
    }
#ifndef _WIN32
    EXPECT_EQ(Stat(Path()).st_ino, inode);
#endif
    EXPECT_THAT(Entries(), ElementsAre("test.ini"));
    EXPECT_EQ(ReadA("evil", "y", "none").text, "none");
}

#ifndef _WIN32
// ---- The POSIX file system -------------------------------------------------------------------

TEST_F(ProfileTest, RewriteKeepsPermissionBitsAndLeavesNoTemporaryFile) {
    for (const mode_t mode : {0640, 0666, 0600}) {
        SCOPED_TRACE(mode);
        Put("[a]\r\nk=1\r\n");
        // The mode is set after Put because the umask would cut it at creation. The same umask
        // could turn a rewritten 0666 into 0644, which is what the comparison of modes below would
        // catch.
        ASSERT_EQ(::chmod(Path().c_str(), mode), 0);
        const struct stat before = Stat(Path());
        ASSERT_TRUE(WriteA("a", "k", "2"));
        const struct stat after = Stat(Path());
        EXPECT_NE(after.st_ino, before.st_ino) << "expected a new file put in by rename";
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(Content(), "[a]\r\nk=2\r\n");
        EXPECT_THAT(Entries(), ElementsAre("test.ini"));
    }
}

TEST_F(ProfileTest, WriteThatChangesNothingDoesNotTouchTheFile) {
    Put("[a]\r\nk=v\r\n");
    // An inode shows a replacement and the modification time a write in place, so both are
    // compared, the time down to nanoseconds. The calls in between use other case, extra blanks or
    // absent names and all amount to no change.
    const struct stat before = Stat(Path());
    EXPECT_TRUE(WriteA("a", "k", "v"));
    EXPECT_TRUE(WriteW("A", "K", "  v"));
    EXPECT_TRUE(WriteA("a", "k", "v \t"));
    EXPECT_TRUE(WriteA("a", "missing", nullptr));
    EXPECT_TRUE(WriteA("b", nullptr, nullptr));
    const struct stat after = Stat(Path());
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// Renaming a new file over an old one needs write permission on the folder, not on the file, so
// the bits of the file have to be checked separately. The calls run as whoever runs the test, so
// the refusal must hold for root too, whom open would let through.
TEST_F(ProfileTest, ReadOnlyFileIsNotWritten) {
    Put("[a]\r\nk=1\r\n");
    ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
    EXPECT_FALSE(WriteA("a", "k", "2"));
    EXPECT_FALSE(WriteW("a", nullptr, nullptr));
    EXPECT_EQ(Content(), "[a]\r\nk=1\r\n");
    EXPECT_EQ(Stat(Path()).st_mode & 07777, 0444U);
    EXPECT_THAT(Entries(), ElementsAre("test.ini"));
}

// Runs fn as an ordinary user in a child process when the test runs as root, which would
// ignore permission bits. Gives fn's result, or nullopt if the child could not run it.
std::optional<bool> AsOrdinaryUser(const std::function<bool()>& fn) {
    // Permission bits already bind a process that is not root, so fn runs right here. Only the
    // other path runs it in a child, where its changes to objects in memory stay; fn must
    // therefore return all that the caller needs.
    if (::geteuid() != 0) return fn();
    const pid_t pid = ::fork();
    if (pid == 0) {
        constexpr uid_t kNobody = 65534;
        // The group is given up first, since setgid would be refused once the user id is no longer
        // root. Exit status 2 stands for a failed switch and becomes nullopt, apart from fn's own
        // 0 for true and 1 for false.
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
        ::_exit(fn() ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1) {
        return std::nullopt;
    }
    return WEXITSTATUS(status) == 0;
}

TEST_F(ProfileTest, ReadOnlyDirectoryMakesTheWriteFail) {
    ASSERT_EQ(::mkdir(Path("ro").c_str(), 0755), 0);
    Put("[a]\r\nk=1\r\n", "ro/test.ini");
    // The file itself is writable by everyone, so if the write fails, the reason is the folder,
    // which lets nobody create or rename an entry.
    ASSERT_EQ(::chmod(Path("ro/test.ini").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(Path("ro").c_str(), 0555), 0);
    // mkdtemp makes the folder with mode 0700. Without search permission for others, the ordinary
    // user could not reach the file at all and the write would fail for the wrong reason.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const auto result = AsOrdinaryUser([this] { return WriteA("a", "k", "2", "ro/test.ini"); });
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    const auto created = AsOrdinaryUser([this] { return WriteA("a", "k", "2", "ro/new.ini"); });
    ASSERT_TRUE(created.has_value());
    EXPECT_FALSE(*created);
    EXPECT_EQ(Content("ro/test.ini"), "[a]\r\nk=1\r\n");
    EXPECT_THAT(Entries("ro"), ElementsAre("test.ini"));
}

// A failed write says why, naming the file, for the caller's trace; each thread its own.
TEST_F(ProfileTest, AFailedWriteSaysWhyNamingTheFile) {
    Put("[a]\r\nk=1\r\n", "ro.ini");
    ASSERT_EQ(::chmod(Path("ro.ini").c_str(), 0444), 0);
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::string file;
        std::string reason;
    };
    // Each failure is worded as the name, a colon and the reason. Some reasons are the system's
    // error text and others the backend's own; with an empty name there is no file to put in
    // front.
    const Case cases[] = {
        {"missing folder", Path("nodir/test.ini"),
         Path("nodir/test.ini") + ": No such file or directory"},
        {"no write bit", Path("ro.ini"), Path("ro.ini") + ": this process may not write it"},
        {"a FIFO", Path("fifo"), Path("fifo") + ": not a regular file"},
        {"no name", "", "no file named"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(profile_.WritePrivateProfileStringA("a", "k", "2", c.file.c_str()));
        EXPECT_EQ(profile_.LastWriteFailure(), c.reason);
        EXPECT_FALSE(profile_.WritePrivateProfileStringW(u"a", u"k", u"2",
                                                         Utf8ToUtf16(c.file).c_str()));
        EXPECT_EQ(profile_.LastWriteFailure(), c.reason);
    }
    // The start value proves that the assignment in the thread took place: "unset" would remain
    // otherwise. A thread that has made no failing write must get an empty text, although this one
    // has just failed.
    std::string other = "unset";
    std::thread([&] { other = profile_.LastWriteFailure(); }).join();
    EXPECT_EQ(other, "");

    // Where only the folder refuses, as for a process without the right to write there.
    ASSERT_EQ(::mkdir(Path("ro").c_str(), 0755), 0);
    Put("[a]\r\nk=1\r\n", "ro/test.ini");
    ASSERT_EQ(::chmod(Path("ro/test.ini").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(Path("ro").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const std::string expected = Path("ro/test.ini") + ": Permission denied";
    // The reason is compared inside the function because it may run in a child process, whose
    // stored failure the parent cannot see. True here means that the write failed with the
    // expected words.
    const auto told = AsOrdinaryUser([&] {
        return !WriteA("a", "k", "2", "ro/test.ini") && profile_.LastWriteFailure() == expected;
    });
    ASSERT_TRUE(told.has_value());
    EXPECT_TRUE(*told) << expected;
}

TEST_F(ProfileTest, FileThatCannotBeReadIsNotReplaced) {
    ASSERT_EQ(::mkdir(Path("rw").c_str(), 0777), 0);
    // mkdir applies the umask, so the mode is set again to let the ordinary user create and rename
    // entries. Only the missing read permission on the file is then in the way of a replacement.
    ASSERT_EQ(::chmod(Path("rw").c_str(), 0777), 0);
    Put("[a]\r\nk=1\r\n", "rw/test.ini");
    ASSERT_EQ(::chmod(Path("rw/test.ini").c_str(), 0222), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // An edit starts from the present content. If an unreadable file were taken for an empty one,
    // the replacement would hold only j and the existing k would be lost.
    const auto result = AsOrdinaryUser([this] { return WriteA("a", "j", "2", "rw/test.ini"); });
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_EQ(Content("rw/test.ini"), "[a]\r\nk=1\r\n");
    EXPECT_THAT(Entries("rw"), ElementsAre("test.ini"));
}

TEST_F(ProfileTest, NamesThatAreNotRegularFilesAreLeftAlone) {
    ASSERT_EQ(::mkdir(Path("dir.ini").c_str(), 0755), 0);
    // Opening a FIFO normally waits for somebody at the other end, and nobody is there. A call
    // that did so would hang the test, so the kind of file has to be settled without waiting.
    ASSERT_EQ(::mkfifo(Path("fifo.ini").c_str(), 0666), 0);
    for (const std::string name : {"dir.ini", "fifo.ini"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(WriteA("a", "k", "v", name));
        EXPECT_FALSE(WriteA("a", nullptr, nullptr, name));
        EXPECT_EQ(ReadA("a", "k", "none", kBig, Path(name)).text, "none");
    }
    EXPECT_TRUE(fs::is_directory(Path("dir.ini")));
    EXPECT_TRUE(fs::is_fifo(Path("fifo.ini")));
    EXPECT_THAT(Entries(), ElementsAre("dir.ini", "fifo.ini"));
}

TEST_F(ProfileTest, WriteThroughASymbolicLinkUpdatesItsTarget) {
    Put("[a]\r\nk=1\r\n", "real.ini");
    // The link's target is relative, so it has to be resolved from the folder of the link and not
    // from the working directory of the process.
    ASSERT_EQ(::symlink("real.ini", Path("link.ini").c_str()), 0);
    ASSERT_TRUE(WriteA("a", "k", "2", "link.ini"));
    // Stat does not follow links, so this shows that the link survived. A rename onto the link's
    // own name would have put a regular file in its place and left real.ini with the old value.
    EXPECT_TRUE(S_ISLNK(Stat(Path("link.ini")).st_mode));
    EXPECT_EQ(Content("real.ini"), "[a]\r\nk=2\r\n");
    EXPECT_THAT(Entries(), ElementsAre("link.ini", "real.ini"));
}

// ---- File names ------------------------------------------------------------------------------

class DriveNameTest : public ProfileTest {
protected:
    // Takes a complete path, since Put would place the file below the test's folder.
    static void WriteOutside(const std::string& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good());
    }
    void SetUp() override {
        // The base part must run first, as it makes the folder and fills dir_, which is handed to
        // the second profile object as the root of its drives.
        ProfileTest::SetUp();
        drives_ = std::make_unique<CPosixProfileFiles>(HostConfig{dir_, {}});
    }

    // Its drive paths map below the test's folder.
    std::unique_ptr<CPosixProfileFiles> drives_;
};

// A drive path names a file of the device's tree: no link takes a write out of it, and ".."
// stops at the drive's root.
TEST_F(DriveNameTest, WritesNeverLeaveTheRoot) {
    std::string pattern = "/tmp/korvane-outside-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string outside = pattern;
    // This folder is not below dir_, so TearDown does not remove it and the test has to do so at
    // its end.
    const auto cleanup = [&outside] { fs::remove_all(outside); };
    WriteOutside(outside + "/victim.ini", "[Golbal]\r\nServerIP=1.2.3.4\r\n");
    fs::create_directories(Path("d/encoder"));
    ASSERT_EQ(::symlink((outside + "/victim.ini").c_str(), Path("d/encoder/Encoder.cfg").c_str()),
              0);
    // Two ways out are tried: a link in place of the file itself, and here a link in place of a
    // folder on the way to it.
    ASSERT_EQ(::symlink(outside.c_str(), Path("d/away").c_str()), 0);
    EXPECT_FALSE(drives_->WritePrivateProfileStringA("Golbal", "ServerIP", "10.0.0.9",
                                                     "D:\\encoder\\Encoder.cfg"));
    EXPECT_FALSE(drives_->WritePrivateProfileStringA("a", "k", "v", "D:\\away\\new.ini"));
    // A link to a file that does not exist yet: nothing is created where it points.
    ASSERT_EQ(::symlink((outside + "/created.ini").c_str(), Path("d/encoder/New.cfg").c_str()), 0);
    EXPECT_FALSE(drives_->WritePrivateProfileStringA("a", "k", "v", "D:\\encoder\\New.cfg"));
    // Naming the same link by its host path does not help either, since it still lies inside the
    // tree of the drives.
    EXPECT_FALSE(
        drives_->WritePrivateProfileStringA("a", "k", "v", Path("d/encoder/New.cfg").c_str()));
    // Each ".." at the root of the drive stays there, so the name comes down to up.ini in the
    // folder d, which is checked below.
    EXPECT_TRUE(drives_->WritePrivateProfileStringA("a", "k", "v", "D:\\..\\..\\up.ini"));
    std::ifstream victim(outside + "/victim.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}),
              "[Golbal]\r\nServerIP=1.2.3.4\r\n");
    // Only the victim file may be there: neither new.ini through the linked folder nor created.ini
    // through the dangling link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator{}), 1);
    EXPECT_EQ(Content("d/up.ini"), "[a]\r\nk=v\r\n");

    // A link that stays inside the tree is followed, and an absolute name is used as named.
    Put("[a]\r\nk=1\r\n", "d/real.ini");
    // An absolute target is accepted when it ends up inside the tree, so what counts is where the
    // link leads and not how it is written.
    ASSERT_EQ(::symlink(Path("d/real.ini").c_str(), Path("d/encoder/In.cfg").c_str()), 0);
    EXPECT_TRUE(drives_->WritePrivateProfileStringA("a", "k", "2", "D:\\encoder\\In.cfg"));
    EXPECT_EQ(Content("d/real.ini"), "[a]\r\nk=2\r\n");
    EXPECT_TRUE(
        drives_->WritePrivateProfileStringA("a", "k", "3", (outside + "/named.ini").c_str()));
    cleanup();
}

TEST_F(DriveNameTest, WindowsNamesMapBelowTheRoot) {
    // The folder is made beforehand because a write does not create missing folders. A drive
    // letter maps to a lower-case folder name, so D: and d: both lead to d.
    fs::create_directories(Path("d/encoder"));
    ASSERT_TRUE(
        drives_->WritePrivateProfileStringA("Net", "Port", "5000", "D:\\encoder\\Encoder.cfg"));
    EXPECT_EQ(Content("d/encoder/Encoder.cfg"), "[Net]\r\nPort=5000\r\n");
    EXPECT_EQ(drives_->GetPrivateProfileIntW(u"net", u"port", 0, u"d:\\encoder\\Encoder.cfg"),
              5000U);
    // Forward slashes work after a drive letter too, and the wide name reaches the disk as UTF-8,
    // which the check through Content confirms.
    ASSERT_TRUE(drives_->WritePrivateProfileStringW(u"Ü", u"k", u"v", u"D:/encoder/Grüße.ini"));
    EXPECT_EQ(Content("d/encoder/Grüße.ini"), "[Ü]\r\nk=v\r\n");
    char buffer[8];
    EXPECT_EQ(drives_->GetPrivateProfileStringA("ü", "K", "", buffer, sizeof buffer,
                                                "d:\\encoder\\Grüße.ini"),
              1U);
    EXPECT_STREQ(buffer, "v");
}
#endif

}  // namespace
}  // namespace korvane::platform

#ifndef _WIN32
// The locks, the temporary file and the limits are the POSIX file layer's own.
namespace korvane::platform {
namespace {

// ---- One change for several keys, locks, temporary files, limits ---------------------------

constexpr ProfileEntryA kAddressEntries[] = {{"IP", "10.9.8.7"},
                                             {"Gateway", "10.9.8.1"},
                                             {"SubNetMask", "255.255.255.0"},
                                             {"DNS", "10.9.8.2;"},
                                             {"reconnect", "1"}};

TEST_F(ProfileTest, EntriesGiveTheBytesOfOneWriteAfterAnother) {
    // What the five writes of an address change have always left, byte for byte.
    const std::vector<std::string> befores = {
        "",
        "[Device 0]\r\nDeviceName=eth0\r\nIP=10.0.0.5\r\nGateway=10.0.0.1\r\nSubNetMask=255.0.0.0"
        "\r\nDNS=\r\nStatus=0\r\n[Device 1]\r\nDeviceName=eth1\r\n",
        "; kept\n[device 0]\nip = \"10.0.0.5\"\n\n[Other]\nk=v",
        "[Device 1]\rDeviceName=x\r",
        Utf16File(u"[Device 0]\r\nIP=1.2.3.4\r\n"),
        "Data \0 before \0 first\r\n[Device 0]\r\nreconnect=0\r\n"s,
    };
    for (const std::string& before : befores) {
        SCOPED_TRACE(before);
        Put(before, "one-by-one.ini");
        Put(before, "entries.ini");
        // One copy of the file gets five separate writes and the other one call with all five
        // entries. Comparing the two results ties the combined call to the single one, without
        // spelling out expected bytes for each starting content.
        for (const ProfileEntryA& entry : kAddressEntries) {
            ASSERT_TRUE(WriteA("Device 0", entry.key, entry.value, "one-by-one.ini"));
        }
        ASSERT_TRUE(profile_.WritePrivateProfileEntriesA("Device 0", kAddressEntries,
                                                         Path("entries.ini").c_str()));
        EXPECT_EQ(Content("entries.ini"), Content("one-by-one.ini"));
        // The two files could agree and both be wrong, so the mark is checked against the
        // original: a UTF-16 file must stay one and no other file may gain a mark.
        EXPECT_EQ(Content("entries.ini").value_or("").substr(0, 2) == "\xFF\xFE",
                  before.substr(0, 2) == "\xFF\xFE");
    }
    std::remove(Path("entries.ini").c_str());
    ASSERT_TRUE(profile_.WritePrivateProfileEntriesA("Device 0", kAddressEntries,
                                                     Path("entries.ini").c_str()));
    EXPECT_EQ(Content("entries.ini"),
              "[Device 0]\r\nIP=10.9.8.7\r\nGateway=10.9.8.1\r\nSubNetMask=255.255.255.0\r\n"
              "DNS=10.9.8.2;\r\nreconnect=1\r\n");
}

TEST_F(ProfileTest, EntriesAreOneReplaceOrNothing) {
    Put("[Device 0]\r\nIP=10.0.0.5\r\n");
    // The changed inode shows that the combined write, too, puts a new file in place, and the
    // listing that no temporary file stays behind.
    const ino_t before = Stat(Path()).st_ino;
    ASSERT_TRUE(profile_.WritePrivateProfileEntriesA("Device 0", kAddressEntries, Path().c_str()));
    EXPECT_NE(Stat(Path()).st_ino, before);
    EXPECT_THAT(Entries(), ElementsAre("test.ini"));

    // One entry that could add a line of its own refuses the whole change.
    const std::string written = Content().value_or("");
    // The first entry would be accepted alone. The line break in the second refuses the call as a
    // whole, so the new IP must not reach the file either.
    const ProfileEntryA bad[] = {{"IP", "10.1.1.1"}, {"DNS", "x\r\n[evil]"}};
    EXPECT_FALSE(profile_.WritePrivateProfileEntriesA("Device 0", bad, Path().c_str()));
    EXPECT_EQ(Content(), written);
}

TEST_F(ProfileTest, TemporaryFileOfAKilledWriteIsRemovedByTheNextWrite) {
    Put("[a]\r\nk=1\r\n");
    // What a write killed before its rename leaves beside the file.
    Put("[a]\r\nk=half", ".test.ini.korvane-new");
    // A read takes no notice of the leftover: the half-written value must not appear, and clearing
    // up is left to the next write.
    EXPECT_EQ(ReadA("a", "k", "none").text, "1");
    ASSERT_TRUE(WriteA("a", "k", "2"));
    EXPECT_EQ(Content(), "[a]\r\nk=2\r\n");
    EXPECT_THAT(Entries(), ElementsAre("test.ini"));

    // A leftover that is a link elsewhere is removed, never followed.
    Put("outside", "victim");
    // Opening the temporary name for writing without care would follow this link and overwrite the
    // victim, so its content is compared after the write.
    ASSERT_EQ(::symlink(Path("victim").c_str(), Path(".test.ini.korvane-new").c_str()), 0);
    ASSERT_TRUE(WriteA("a", "k", "3"));
    EXPECT_EQ(Content("victim"), "outside");
    EXPECT_EQ(Content(), "[a]\r\nk=3\r\n");
    EXPECT_THAT(Entries(), ElementsAre("test.ini", "victim"));
}

// A whole-file write of the same file under way elsewhere holds the one temporary name: the
// profile write fails rather than take it away, and spoils neither file.
TEST_F(ProfileTest, AWholeFileWriteUnderWayElsewhereIsLeftAlone) {
    Put("[a]\r\nk=1\r\n");
    Put("being written", ".test.ini.korvane-new");
    const int held = ::open(Path(".test.ini.korvane-new").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description, not to the process, so this descriptor
    // conflicts with one that the write opens itself. One process can therefore play both sides.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    EXPECT_FALSE(WriteA("a", "k", "2"));
    EXPECT_EQ(profile_.LastWriteFailure(), Path() + ": another write of it is under way");
    // The lock is what tells a write under way from a leftover: the same file without a lock is
    // removed, but here it must stay with its bytes intact.
    EXPECT_EQ(Content(".test.ini.korvane-new"), "being written");
    EXPECT_EQ(Content(), "[a]\r\nk=1\r\n");
    ::close(held);
    // Closing the only descriptor gave up the lock, so the very same file now counts as a
    // leftover, and the write clears it and goes through.
    ASSERT_TRUE(WriteA("a", "k", "2"));
    EXPECT_EQ(Content(), "[a]\r\nk=2\r\n");
    EXPECT_THAT(Entries(), ElementsAre("test.ini"));
}

// Two processes, each setting its own keys one write at a time: a write between another's read
// and replace must not be lost.
TEST_F(ProfileTest, TwoWritingProcessesLoseNothing) {
    constexpr int kKeys = 500;
    // Status belongs to neither process. It is read at the end to show that the edits also keep
    // what was there before both began.
    Put("[shared]\r\nStatus=0\r\n");
    std::vector<pid_t> children;
    for (const char* prefix : {"a", "b"}) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child makes its own object after the fork, so the two writers share nothing but
            // the file, as unrelated programs would.
            CPosixProfileFiles own;
            int failed = 0;
            for (int i = 0; i < kKeys; ++i) {
                const std::string key = std::string(prefix) + std::to_string(i);
                // A write that found the lock held past its wait says so, and its caller tries
                // again: on a slow, busy machine (ThreadSanitizer) the other writer can hold on
                // to the lock that long. What the test is after is a write reported as done
                // and then lost.
                bool written = false;
                for (int attempt = 0; attempt < 5 && !written; ++attempt) {
                    written =
                        own.WritePrivateProfileStringA("shared", key.c_str(), "1", Path().c_str());
                }
                if (!written) ++failed;
            }
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Both children must have ended before the keys are counted. A status other than 0 means that
    // some key failed in all five attempts, which is reported apart from a lost key.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
    }
    int missing = 0;
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < kKeys; ++i) {
            const std::string key = std::string(prefix) + std::to_string(i);
            // The default differs from the stored value, so an absent key is counted just as a
            // damaged one is. All 1000 keys, 500 for each prefix, have to be there.
            if (ReadA("shared", key.c_str(), "lost").text != "1") ++missing;
        }
    }
    EXPECT_EQ(missing, 0) << "of " << 2 * kKeys << " keys";
    EXPECT_EQ(ReadA("shared", "Status", "lost").text, "0");
    EXPECT_THAT(Entries(), ElementsAre("test.ini"));
}

TEST_F(ProfileTest, LockHeldElsewhereDelaysButNeverHangs) {
    Put("[a]\r\nk=1\r\n");
    // Opened apart from the profile object, so its lock conflicts with the object's own
    // descriptors although all of them belong to one process.
    CUniqueFd holder(::open(Path().c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(holder.Get(), 0);
    ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WriteA("a", "k", "2"));
    EXPECT_EQ(ReadA("a", "k", "none").text, "none");
    // A read can only fall back to the default, which looks like a missing key. Readable is what
    // tells the caller that the file was locked.
    const Outcome locked = profile_.Readable(Utf8ToUtf16(Path()).c_str());
    EXPECT_FALSE(locked);
    EXPECT_THAT(locked.reason(), ::testing::HasSubstr("locked by another process"));
    const auto spent = std::chrono::steady_clock::now() - start;
    // The write, the read and the Readable call may each wait once for the lock. Four waits and
    // five seconds leave room for a slow machine and still catch a call that waits without end.
    EXPECT_LT(spent, 4 * kFileLockWait + std::chrono::seconds(5));
    EXPECT_EQ(Content(), "[a]\r\nk=1\r\n");

    // A shared lock lets readers in and keeps writers out.
    ASSERT_EQ(::flock(holder.Get(), LOCK_SH), 0);
    EXPECT_EQ(ReadA("a", "k", "none").text, "1");
    EXPECT_FALSE(WriteA("a", "k", "2"));
    ASSERT_EQ(::flock(holder.Get(), LOCK_UN), 0);
    EXPECT_TRUE(WriteA("a", "k", "2"));
    EXPECT_EQ(ReadA("a", "k", "none").text, "2");
    EXPECT_TRUE(profile_.Readable(Utf8ToUtf16(Path()).c_str()));
}

TEST_F(ProfileTest, DevicesAndOversizedFilesAreNotRead) {
    // Sparse: the size alone says it is too large, no byte of it is read.
    {
        CUniqueFd big(::open(Path("big.ini").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_GE(big.Get(), 0);
        // The file is one byte over the limit, the smallest size that must be refused. The inner
        // scope closes the descriptor before any call looks at the file.
        ASSERT_EQ(::ftruncate(big.Get(), static_cast<off_t>(kMaxProfileFileBytes) + 1), 0);
    }
    struct Case {
        std::string file;
        std::string reason;
    };
    // /dev/zero never reaches an end, so reading it until one came would not finish. Its kind has
    // to decide, before any size or content does.
    const std::vector<Case> cases = {
        {"/dev/zero", "/dev/zero: not a regular file"},
        {Path("big.ini"), Path("big.ini") + ": larger than the 64 MiB that this system reads"},
        {Path("none.ini"), Path("none.ini") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(ReadA("a", "k", "none", kBig, c.file).text, "none");
        const Outcome readable = profile_.Readable(Utf8ToUtf16(c.file).c_str());
        EXPECT_FALSE(readable);
        EXPECT_EQ(readable.reason(), c.reason);
    }
    // A write must read the old content before it edits, so it refuses the file as well, and the
    // size checked next shows that it was not cut or replaced.
    EXPECT_FALSE(WriteA("a", "k", "v", "big.ini"));
    EXPECT_EQ(Stat(Path("big.ini")).st_size, static_cast<off_t>(kMaxProfileFileBytes) + 1);
    EXPECT_THAT(Entries(), ElementsAre("big.ini"));
}

TEST_F(ProfileTest, UnreadableFileSaysSo) {
    Put("[a]\r\nk=1\r\n");
    ASSERT_EQ(::chmod(Path().c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // The reason and the fallback are both checked inside the function, as the child can report
    // only one yes or no. The folder was opened to others above, so that the refusal comes from
    // the file's own mode.
    const auto said = AsOrdinaryUser([this] {
        const Outcome readable = profile_.Readable(Utf8ToUtf16(Path()).c_str());
        return !readable && readable.reason() == Path() + ": Permission denied" &&
               ReadA("a", "k", "none").text == "none";
    });
    ASSERT_TRUE(said.has_value());
    EXPECT_TRUE(*said);
}

TEST_F(ProfileTest, ChangeInPlaceIsSeenEvenWhenTheFileWasCached) {
    Put("[a]\r\nStatus=0\r\n");
    // Old enough that its times alone would vouch for it.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, Path().c_str(), old, 0), 0);
    // Repeated reads give the object every chance to keep a parsed copy of the file before it is
    // changed behind its back.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Int("a", "Status", 7), 0U);
    // Same size, same inode, as other software flips the flag.
    {
        CUniqueFd fd(::open(Path().c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_GE(fd.Get(), 0);
        // Offset 12 is the digit: "[a]" with CR LF takes 5 bytes and "Status=" another 7. One byte
        // is overwritten, so size and inode stay the same.
        ASSERT_EQ(::pwrite(fd.Get(), "1", 1, 12), 1);
    }
    EXPECT_EQ(Int("a", "Status", 7), 1U);
    // Puts the old modification time back, so size, inode and that time all match the first
    // version again. utimensat cannot set the time of the last status change, which moves on, and
    // the read must still give the new value.
    ASSERT_EQ(::utimensat(AT_FDCWD, Path().c_str(), old, 0), 0);
    EXPECT_EQ(Int("a", "Status", 7), 1U);
    std::remove(Path().c_str());
    // Once the file is gone, a kept copy must not answer for it, and the default comes back.
    EXPECT_EQ(Int("a", "Status", 7), 7U);
}

}  // namespace
}  // namespace korvane::platform
#endif
