// SPDX-License-Identifier: MIT
// The profile text model on strings: what the file-level tests cannot reach cheaply, such as
// bytes that are not UTF-8, embedded NULs in a request and text already in UTF-16.
#include "base/ini_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"

namespace korvane {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Name = std::optional<std::u16string>;

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

// Edits the text as UTF-8 and as UTF-16; both must give the same text.
std::string Edit(const std::string& text, const IniWrite& write) {
    const std::string narrow = CIniText<char>(text).Apply(write);
    EXPECT_EQ(Utf16ToUtf8(CIniText<char16_t>(U(text)).Apply(write)), narrow)
        << "UTF-16 edit of " << ::testing::PrintToString(text);
    return narrow;
}

TEST(IniText, LookupsOnUtf16Text) {
    const std::u16string text =
        u"k=0\r\n[]\r\nk=1\r\n[ Größe ]\r\n  Schlüssel \x1A=\t'Wert 😀'  \r\nbare\r\n"
        u"empty=\r\n;c=1\r\n[GRÖßE]\r\nlater=1\r\n";
    const CIniText<char16_t> doc(text);
    EXPECT_EQ(doc.Value(u"", u"k"), u"1");
    EXPECT_EQ(doc.Value(u" größe\t", u"SCHLÜSSEL "), u"Wert 😀");
    EXPECT_EQ(doc.Value(u"größe", u"empty"), u"");
    EXPECT_EQ(doc.Value(u"größe", u"bare"), std::nullopt);
    EXPECT_EQ(doc.Value(u"größe", u";c"), std::nullopt);
    EXPECT_EQ(doc.Value(u"größe", u"later"), std::nullopt) << "only the first section counts";
    EXPECT_EQ(doc.Value(u"nosuch", u"k"), std::nullopt);
    EXPECT_THAT(doc.SectionNames(), ElementsAre(u"Größe", u"GRÖßE"));
    EXPECT_THAT(doc.KeyNames(u"GRÖSSE"), IsEmpty());
    EXPECT_THAT(doc.KeyNames(u"größe"), ElementsAre(u"Schlüssel", u"empty"));
    EXPECT_THAT(doc.KeyNames(u""), ElementsAre(u"k"));
}

TEST(IniText, NarrowAndUtf16TextGiveTheSameAnswers) {
    const std::vector<std::string> texts = {
        "[section1]\r\nname1=val1\r\nname2=\"val2\"\r\nname3\r\nname4=a\r\n[section2]\r\n",
        "k=0\r\n[]\r\nk=1\r\n[ Größe ]\r\n  Schlüssel \x1A=\t'Wert 😀'  \r\n;k=c\r\n",
        "[a]\rx=1\ny=2\r\n[A]\nx=3\r\r\n[Ÿ]\n=empty\nk=a=b\n[×]\nk\n[a]b]\nk=v",
        "[voilà]\r\ndéjà=1\r\n[ÄÖÞ]\r\nÉtat=1\r\n[Привет]\r\nЁлка=2\r\n",
        "[ĿĀ]\r\nk=\r\n\xEF\xBB\xBF[bom]\r\nk=1\r\n",
        "[a]\r\nk=v\0w\r\n\0\0\r\n[b]\r\nk=1\r\n[c\r\nk=2"s,
    };
    const std::vector<std::u16string> sections = {
        u"section1", u"section2", u"voilà", u"a", u"A ", u"größe", u"ÿ", u"ŀā",    u"",
        u"a]b",      u"привет",   u"äöþ",   u"×", u"÷",  u"b",     u"c", u"nosuch"};
    const std::vector<std::u16string> keys = {u"name1", u"name2", u"name3", u"name4",     u"k",
                                              u"x",     u"y",     u"",      u"schlüssel", u"ÉTAT",
                                              u"ёлка",  u"DÉJÀ",  u";k",    u"nosuch"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const std::u16string wideText = U(text);
        const CIniText<char> narrow(text);
        const CIniText<char16_t> wide(wideText);
        EXPECT_EQ(narrow.SectionNames(), wide.SectionNames());
        for (const std::u16string& section : sections) {
            SCOPED_TRACE(Utf16ToUtf8(section));
            EXPECT_EQ(narrow.KeyNames(section), wide.KeyNames(section));
            for (const std::u16string& key : keys) {
                EXPECT_EQ(narrow.Value(section, key), wide.Value(section, key)) << Utf16ToUtf8(key);
            }
            Edit(text, {section, u"k", u"v"});
            Edit(text, {section, u"k", std::nullopt});
            Edit(text, {section, std::nullopt, std::nullopt});
        }
    }
}

template <class Unit>
struct EditCase {
    std::basic_string<Unit> before;
    IniWrite write;
    std::basic_string<Unit> after;
};

template <class Unit>
void ExpectEdits(const std::vector<EditCase<Unit>>& cases) {
    for (const EditCase<Unit>& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before));
        EXPECT_EQ(CIniText<Unit>(c.before).Apply(c.write), c.after);
        // Read back, and a repeated write changes nothing, which spares the rewrite.
        const CIniText<Unit> edited(c.after);
        if (c.write.key) {
            EXPECT_EQ(edited.Value(c.write.section, *c.write.key), c.write.value);
        }
        EXPECT_EQ(edited.Apply(c.write), c.after);
    }
}

TEST(IniText, EditsKeepEveryOtherUnit) {
    ExpectEdits<char>({
        {"\xFE\xFF\0junk\n[a]\nk=\xC3\x28\n\xED\xA0\x80=1\n"s,
         {u"a", u"k", u"v"},
         "\xFE\xFF\0junk\n[a]\nk=v\n\xED\xA0\x80=1\n"s},
        {"[a]\nk=\x80\x81 \t\n", {u"a", u"k", u"w"}, "[a]\nk=w \t\n"},
        {"[a]\nx=\xFF\n;\xC0\xAF\n[b]\n", {u"a", u"k", u"v"}, "[a]\nx=\xFF\nk=v\n;\xC0\xAF\n[b]\n"},
        {"[a]\nk=1\n\xF0\x9F", {u"b", u"k", u"v"}, "[a]\nk=1\n\xF0\x9F\n[b]\nk=v\n"},
        {"[a]\n\xC0\xAF=1\nk=2\n\0tail"s, {u"a", u"k", std::nullopt}, "[a]\n\xC0\xAF=1\n\0tail"s},
        {"pre\xFF\n[a]\nk=1\n[b]\xFF\n", {u"a", std::nullopt, std::nullopt}, "pre\xFF\n[b]\xFF\n"},
    });
    // Unpaired surrogates and NULs of a UTF-16 text stay where they were.
    ExpectEdits<char16_t>({
        {u"[a]\r\n\xD800=1\r\nk=1\r\n\0\xDC00\r\n"s,
         {u"a", u"k", u"2"},
         u"[a]\r\n\xD800=1\r\nk=2\r\n\0\xDC00\r\n"s},
        {u"[a]\r\nk=1\r\n;\xDFFF\r\n"s, {u"a", u"j", u"😀"}, u"[a]\r\nk=1\r\nj=😀\r\n;\xDFFF\r\n"s},
        {u"[a]\r\n\xD800\r\n[b]\r\n\0"s, {u"a", std::nullopt, std::nullopt}, u"[b]\r\n\0"s},
    });
}

// Values are written again and again (a status, a start time), so a write must not leave
// anything behind that the next write of the same value adds to. Reading still ignores the
// blanks at the end of a value.
TEST(IniText, RewritingAValueLeavesNoBlanksToGrowOn) {
    struct Case {
        std::string before;
        IniWrite write;
        std::string after;
        std::optional<std::u16string> read;  // section and key of the write, before and after
    };
    const std::vector<Case> cases = {
        {"[a]\r\nk=v  \r\n", {u"a", u"k", u"v  "}, "[a]\r\nk=v  \r\n", u"v"},
        {"[a]\r\nk=v \t\r\n", {u"a", u"k", u"v \t"}, "[a]\r\nk=v \t\r\n", u"v"},
        {"[a]\nk=v\t\n", {u"a", u"k", u"v"}, "[a]\nk=v\t\n", u"v"},
        {"[a]\r\nk=v\r\n", {u"a", u"k", u"v  "}, "[a]\r\nk=v\r\n", u"v"},
        {"[a]\rk=v \rj=1\r", {u"a", u"k", u"v "}, "[a]\rk=v \rj=1\r", u"v"},
        {"[a]\r\nk=v  ", {u"a", u"k", u"v  "}, "[a]\r\nk=v  ", u"v"},
        {"; head \r\n[a]\r\n; about k \r\n  k = v w \t\r\n;k=x \r\n[b]\r\nk=y \r\n",
         {u"A", u"K", u"v w \t"},
         "; head \r\n[a]\r\n; about k \r\n  k = v w \t\r\n;k=x \r\n[b]\r\nk=y \r\n",
         u"v w"},
        {"[a]\r\nk='q' \r\n", {u"a", u"k", u"'q' "}, "[a]\r\nk='q' \r\n", u"q"},
        {"[a]\r\nk=1 \r\nk=2 \r\n", {u"a", u"k", u"1 "}, "[a]\r\nk=1 \r\nk=2 \r\n", u"1"},
        {"[a]\r\nk=wört \r\n", {u"a", u"k", u"wört "}, "[a]\r\nk=wört \r\n", u"wört"},
        // A new value with blanks of its own takes the place of the old one's.
        {"[a]\r\nk=old \t\r\nj=1\r\n", {u"a", u"k", u"new  "}, "[a]\r\nk=new  \r\nj=1\r\n", u"new"},
        {"[a]\r\nflag \t\r\n", {u"a", u"flag", u"1 "}, "[a]\r\nflag=1 \r\n", u"1"},
        {"[a]\r\nk=  \r\n", {u"a", u"k", u"v "}, "[a]\r\nk=v \r\n", u"v"},
        // Without blanks of its own it keeps the line's layout.
        {"[a]\n  key  =  old  \n", {u"a", u"key", u"new"}, "[a]\n  key  =  new  \n", u"new"},
        {"[a]\r\nk=v \r\n", {u"a", u"k", u"V"}, "[a]\r\nk=V \r\n", u"V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before) + " <- " +
                     ::testing::PrintToString(Utf16ToUtf8(*c.write.value)));
        const std::string after = Edit(c.before, c.write);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(Edit(after, c.write), after) << "the same write again";
        EXPECT_EQ(CIniText<char>(after).Value(c.write.section, *c.write.key), c.read);
        if (c.before == c.after) {
            EXPECT_EQ(CIniText<char>(c.before).Value(c.write.section, *c.write.key), c.read);
        }
    }
    // Hundreds of writes of changing values (an uptime) keep the line as long as its value.
    std::string text = "[Kvn]\r\nuptime=0 \r\n";
    for (int i = 1; i <= 300; ++i) {
        text = CIniText<char>(text).Apply({u"Kvn", u"uptime", U(std::to_string(i % 10) + " ")});
    }
    EXPECT_EQ(text, "[Kvn]\r\nuptime=0 \r\n");
}

// Reading takes the first section of a name only, so a delete that left a later copy would
// bring that copy's keys into view: the delete would report done and the keys read on.
TEST(IniText, DeletingASectionRemovesEveryCopy) {
    struct Case {
        std::string before;
        std::u16string section;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"[a]\r\nk=1\r\n[b]\r\nj=2\r\n[A]\r\nk=3\r\n", u"a", "[b]\r\nj=2\r\n"},
        {"; c\n[a]\nk=1\n[ a ]\nk=2\n; about b\n[b]\nj=2\n[a]\nk=3", u"A", "; c\n[b]\nj=2\n"},
        {"[a]\r\n[a]\r\nk=2\r\n", u"a", ""},
        {"x=0\r\n[a]\r\nk=1\r\n\r\n[b]\r\n[a]b]\r\n[a]\r\n", u"a", "x=0\r\n[b]\r\n[a]b]\r\n"},
        {"[b]\r\nj=2\r\n", u"a", "[b]\r\nj=2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before));
        const IniWrite remove{c.section, std::nullopt, std::nullopt};
        const std::string after = Edit(c.before, remove);
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(Edit(after, remove), after);
        EXPECT_EQ(CIniText<char>(after).Value(c.section, u"k"), std::nullopt);
        EXPECT_THAT(CIniText<char>(after).KeyNames(c.section), IsEmpty());
        EXPECT_EQ(CIniText<char>(after).Value(u"b", u"j"),
                  CIniText<char>(c.before).Value(u"b", u"j"));
    }
    // Until then the first copy is the one that reads, and the one that writes go to.
    const std::string twice = "[a]\r\nk=1\r\n[A]\r\nk=3\r\nj=4\r\n";
    EXPECT_EQ(CIniText<char>(twice).Value(u"a", u"k"), u"1");
    EXPECT_EQ(CIniText<char>(twice).Value(u"a", u"j"), std::nullopt);
    EXPECT_THAT(CIniText<char>(twice).KeyNames(u"a"), ElementsAre(u"k"));
    EXPECT_EQ(Edit(twice, {u"a", u"j", u"5"}), "[a]\r\nk=1\r\nj=5\r\n[A]\r\nk=3\r\nj=4\r\n");
}

TEST(IniText, InsertedLinesTakeTheMajorityLineEnd) {
    struct Case {
        std::string text;  // section "a" ends the text
        std::string eol;
    };
    const std::vector<Case> cases = {
        {"[a]\r\nx=1\r\n", "\r\n"},
        {"[a]\nx=1\n", "\n"},
        {"[a]\rx=1\r", "\r"},
        {"[a]\nx=1\r\n", "\r\n"},           // a tie goes to CRLF
        {"[a]\rx=1\r\n", "\r\n"},           // and so does this one
        {"[a]\rx=1\n", "\n"},               // LF wins a tie with CR
        {";\n;\n;\n[a]\r\nx=1\r\n", "\n"},  // comment lines count as well
        {"[a]\r\r\nx=1\r\n", "\r\n"},       // CR, then a blank line ended by CRLF
        {"[a]\n\r\rx=1\r", "\r"},           // LF then CR is two line ends
        {"[a]", "\r\n"},
        {"[a]\nx=1", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        const bool open = c.text.back() != '\r' && c.text.back() != '\n';
        const std::string lead = open ? c.eol : "";
        EXPECT_EQ(Edit(c.text, {u"a", u"new", u"1"}), c.text + lead + "new=1" + c.eol);
        EXPECT_EQ(Edit(c.text, {u"z", u"new", u"1"}),
                  c.text + lead + "[z]" + c.eol + "new=1" + c.eol);
    }
}

TEST(IniText, WriteRequestsAreCheckedAndTrimmed) {
    struct Case {
        std::u16string section;
        Name key;
        Name value;
        std::optional<IniWrite> expected;  // none: refused
    };
    const std::vector<Case> cases = {
        {u"a\0b"s, u"k", u"v", std::nullopt},
        {u"a", u"k\0"s, u"v", std::nullopt},
        {u"a", u"k", u"v\0w"s, std::nullopt},
        {u"a", u"k", u"\r", std::nullopt},
        {u"a", std::nullopt, u"x\n", std::nullopt},
        {u" a] ", u"k", u"v", std::nullopt},
        {u"a", u" \t[k", u"v", std::nullopt},
        {u"a", u";", std::nullopt, std::nullopt},
        {u"a", u"k=", std::nullopt, std::nullopt},
        {u" \ta\x1A ", u"\v k \f", u" \t v w ", IniWrite{u"a", u"k", u"v w "}},
        {u"", u"", u"", IniWrite{u"", u"", u""}},
        {u"[a", u"k[;", u"=;[]", IniWrite{u"[a", u"k[;", u"=;[]"}},
        {u"a", std::nullopt, u"kept", IniWrite{u"a", std::nullopt, u"kept"}},
        {u"a", std::nullopt, std::nullopt, IniWrite{u"a", std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(Utf16ToUtf8(c.section)));
        const auto write = CheckIniWrite(c.section, c.key, c.value);
        ASSERT_EQ(write.has_value(), c.expected.has_value());
        if (!write) continue;
        EXPECT_EQ(write->section, c.expected->section);
        EXPECT_EQ(write->key, c.expected->key);
        EXPECT_EQ(write->value, c.expected->value);
    }

    // Names that only look like syntax stay names.
    const IniWrite odd{u"[a", u"k[;", u"=;[]"};
    const std::u16string text = CIniText<char16_t>(u"").Apply(odd);
    EXPECT_EQ(text, u"[[a]\r\nk[;==;[]\r\n");
    EXPECT_EQ(CIniText<char16_t>(text).Value(u"[a", u"k[;"), u"=;[]");
}

TEST(IniText, IntegerParsingOfWideText) {
    struct Case {
        std::u16string value;
        std::uint32_t expected;
    };
    const std::vector<Case> cases = {
        {u"\uFF11", 0},  // a full-width digit is no digit
        {u"1\uFF12", 1},
        {u"\u0661", 0},
        {u"\u00A05", 0},  // only units up to U+0020 are skipped
        {u"\x7F"
         u"5",
         0},
        {u"0x", 0},
        {u"0xg", 0},
        {u"0B1", 0},
        {u"0o8", 0},
        {u"0b2", 0},
        {u"-0x10", 0xFFFFFFF0U},
        {u"0xFFFFFFFF1", 0xFFFFFFF1U},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(Utf16ToUtf8(c.value)));
        EXPECT_EQ(ParseProfileInteger(c.value), c.expected);
    }
}

}  // namespace
}  // namespace korvane
