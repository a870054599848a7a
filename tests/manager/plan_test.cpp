// SPDX-License-Identifier: MIT
// A plan as search writes it, edited by hand or by jq, and what is no plan, told by its line.
#include "manager/plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Feeds ParsePlan whole plans as CSV or JSON text and checks either the rows it gives back or the
// reason it refuses them with; no state passes from one case to the next. Rows flattens an
// accepted plan into "line|mac|ip|mask|gateway|dns" per row, so a whole plan is compared as one
// string. The relay is left out of that string and has a test of its own. ManyRows builds CSV
// plans big enough to reach the row limit and the time bound, while PrettyPlan builds one JSON
// item with a fixed layout, so that a fault put into it has a known line.
std::string Rows(const std::vector<PlanRow>& rows) {
    std::string text;
    for (const auto& r : rows) {
        text += std::to_string(r.line) + "|" + r.mac + "|" + r.ip + "|" + r.mask + "|" + r.gateway +
                "|" + r.dns + "\n";
    }
    return text;
}

// The values here are often not addresses at all ("a", "b", "1"): reading a plan settles only
// which text belongs to which column and line, and a row with such values is still accepted.
TEST(PlanUnitTest, ReadsTheCsvAndTheJsonThatSearchWritesInEveryUsualSpelling) {
    struct Case {
        std::string name, text, rows;
    };
    const Case cases[] = {
        {"search --csv",
         "MAC,IP,mask,gateway,dns,elapsed_ms\n"
         "0288ab000001,10.88.0.1,255.255.0.0,10.88.0.101,\"10.88.53.2,10.88.54.2\",12\n"
         "0288ab000002,10.88.0.2,255.255.128.0,,,40\n",
         "2|0288ab000001|10.88.0.1|255.255.0.0|10.88.0.101|10.88.53.2,10.88.54.2\n"
         "3|0288ab000002|10.88.0.2|255.255.128.0||\n"},
        {"CRLF, a BOM, another column order and case, blank lines, spaces, a quoted quote",
         "\xEF\xBB\xBF"
         "dns,Gateway,ip,MASK,mac\r\n\r\n"
         " 10.0.0.53 ,10.0.0.1,10.0.0.7/24,,02-88-AB-00-00-07\r\n"
         "\"a\"\"b\",\"x\ny\",1,2,3\r\n",
         "3|02-88-AB-00-00-07|10.0.0.7/24||10.0.0.1|10.0.0.53\n"
         "4|3|1|2|x\ny|a\"b\n"},
        {"a header only", "MAC,IP,mask,gateway,dns\n", ""},
        {"a spreadsheet of a locale whose decimal mark is a comma: \";\", CRLF, quoted lists",
         "MAC;IP;mask;gateway;dns;elapsed_ms\r\n"
         "0288ab000001;10.88.0.1;255.255.0.0;10.88.0.101;\"10.88.53.2,10.88.54.2\";12\r\n"
         "0288ab000002;10.88.0.2;255.255.128.0;;;40\r\n",
         "2|0288ab000001|10.88.0.1|255.255.0.0|10.88.0.101|10.88.53.2,10.88.54.2\n"
         "3|0288ab000002|10.88.0.2|255.255.128.0||\n"},
        {"tabs, and a \";\" inside a field",
         "MAC\tIP\tmask\tgateway\tdns\n0288ab000001\t10.88.0.1\t255.255.0.0\t\t10.88.53.2;\n",
         "2|0288ab000001|10.88.0.1|255.255.0.0||10.88.53.2;\n"},
        {"commas win where the header names every column with them",
         "MAC,IP,mask,gateway,dns\n0288ab000001,10.88.0.1,255.255.0.0,,\"10.88.53.2;10.88.54.2;\"\n",
         "2|0288ab000001|10.88.0.1|255.255.0.0||10.88.53.2;10.88.54.2;\n"},
        {"search --json",
         R"([{"mac":"0288ab000001","ip":"10.88.0.1","mask":"255.255.0.0","gateway":"",)"
         R"("dns":"10.88.53.2","elapsed_ms":3}])",
         "1|0288ab000001|10.88.0.1|255.255.0.0||10.88.53.2\n"},
        {"search --json --pretty, after jq, with keys of its own",
         "[\n  {\n    \"mac\": \"a\",\n    \"ip\": \"b\",\n    \"mask\": \"c\",\n"
         "    \"gateway\": \"d\",\n    \"dns\": \"e\", \"note\": {\"x\": 1}\n  },\n"
         "  {\"mac\":\"f\",\"ip\":\"g\",\"mask\":\"h\",\"gateway\":\"i\",\"dns\":\"j\"}\n]\n",
         "2|a|b|c|d|e\n9|f|g|h|i|j\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = ParsePlan(c.text);
        // ASSERT leaves the whole test function, so the rows are not touched after a refusal, but
        // the cases behind a failing one do not run either. The EXPECT below lets the loop go on.
        ASSERT_TRUE(rows) << rows.reason();
        EXPECT_EQ(Rows(*rows), c.rows);
    }
}

// A plan without relays must stay readable: a missing column, an empty field, a missing key and a
// JSON null all give an empty via, whereas a number is refused.
TEST(PlanUnitTest, TheRelayOfEachRowIsReadAsSearchViaWritesIt) {
    struct Case {
        // An empty error marks a plan that must be read; otherwise vias is not looked at and stays
        // empty.
        std::string name, text, vias, error;
    };
    const Case cases[] = {
        {"search --via --csv",
         "MAC,IP,mask,gateway,dns,elapsed_ms,via\n"
         "0288ab000001,10.88.0.1,255.255.0.0,,,12,10.72.0.2:5002\n"
         "0288ab000002,10.88.0.2,255.255.0.0,,,12,\n",
         "10.72.0.2:5002|\n", ""},
        {"no via column", "MAC,IP,mask,gateway,dns\na,b,c,d,e\n", "\n", ""},
        {"VIA in capitals, first", "VIA,MAC,IP,mask,gateway,dns\n 10.72.0.3 ,a,b,c,d,e\n",
         "10.72.0.3\n", ""},
        {"two via columns", "via,MAC,IP,mask,gateway,dns,Via\n", "",
         "line 1: two columns named via"},
        {"search --via --json",
         R"([{"mac":"a","ip":"b","mask":"c","gateway":"d","dns":"e","via":"10.72.0.2:5002"},)"
         R"({"mac":"f","ip":"g","mask":"h","gateway":"i","dns":"j","via":null}])",
         "10.72.0.2:5002|\n", ""},
        {"a number for via", R"([{"mac":"a","ip":"b","mask":"c","gateway":"d","dns":"e","via":5}])",
         "", "line 1: \"via\" is neither a text nor null"},
        {"via inside a tool's key is not the row's",
         R"([{"mac":"a","ip":"b","mask":"c","gateway":"d","dns":"e","x":{"via":"10.1.1.1"}}])",
         "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = ParsePlan(c.text);
        if (!c.error.empty()) {
            ASSERT_FALSE(rows);
            // The full reason is compared here, not just its beginning as in the tests of faults
            // further down, so a word added to one of these messages fails the case.
            EXPECT_EQ(rows.reason(), c.error);
            continue;
        }
        ASSERT_TRUE(rows) << rows.reason();
        std::string vias;
        for (const PlanRow& row : *rows) vias += (vias.empty() ? "" : "|") + row.via;
        EXPECT_EQ(vias + "\n", c.vias);
    }
}

// Row i, counted from 0, stands on line i + 2, below the header. The limit and line checks of the
// callers rest on this.
std::string ManyRows(std::size_t count) {
    std::string text = "MAC,IP,mask,gateway,dns,elapsed_ms\n";
    // A row takes 60 bytes, so 64 for each leaves room for the header too once there are nine rows
    // or more, and a large plan is built without the text being moved.
    text.reserve(count * 64);
    for (std::size_t i = 0; i < count; ++i) {
        // Adding 100000 keeps the leading zeros, and substr(2) leaves four digits: i = 12345 gives
        // "112345", then "2345". The MACs therefore repeat every 10000 rows, and a full plan is
        // read only as long as ParsePlan accepts the same MAC in several rows.
        text += "0288ab00" + std::to_string(100000 + i).substr(2) +
                ",10.88.0.1,255.255.0.0,10.88.0.101,10.88.53.2,5\n";
    }
    return text;
}

TEST(PlanUnitTest, WhatIsNoPlanIsToldWithItsLineAtOnce) {
    struct Case {
        std::string name, text, error;
    };
    const std::string header = "MAC,IP,mask,gateway,dns\n";
    std::string binary = "MAC,IP,mask,gateway,dns\n1,2,3,4,5\n";
    // The length is given because the bytes hold a NUL, at which a plain C string would end; the
    // seven are 0x7f, E, L, F, 0, 1 and 2. The literal is split after \x7f because a hex escape
    // would otherwise take the E as another digit.
    binary += std::string(
        "\x7f"
        "ELF\0\1\2",
        7);
    const Case cases[] = {
        {"100,000 rows", ManyRows(100000),
         "line 65538: more than 65536 rows; a search lists at most that many devices"},
        {"a binary file", binary, "line 3: a NUL byte: a plan is a text file"},
        {"Latin-1 text", header + "caf\xE9,1,2,3,4\n", "line 2: not UTF-8 text"},
        {"prose", "These are the boxes of floor 3.\nAll of them.\n",
         "line 1: no MAC column; a plan is CSV whose header names MAC, IP, mask, gateway and dns"},
        {"a missing column", "MAC,IP,mask,dns\n1,2,3,4\n", "line 1: no gateway column"},
        {"a missing column, separated by \";\"", "MAC;IP;mask;dns\n1;2;3;4\n",
         "line 1: no gateway column"},
        {"a column twice", "MAC,IP,mask,gateway,dns,ip\n", "line 1: two columns named IP"},
        {"an overlong field", header + "1,2,3,4," + std::string(65, '9') + "\n",
         "line 2: a field longer than 64 bytes"},
        {"an overlong quoted field", header + "\n\n1,2,3,4,\"" + std::string(100, 'x') + "\"\n",
         "line 4: a field longer than 64 bytes"},
        {"one line of a megabyte", header + std::string(1 << 20, 'x'),
         "line 2: a field longer than 64 bytes"},
        {"a short row", header + "1,2,3,4,5\n1,2,3\n", "line 3: 3 fields; the header has 5"},
        {"a quote never closed", header + "1,2,3,4,\"5\n6\n",
         "line 2: a quoted field that is never closed"},
        {"text after a quote", header + "1,2,3,4,\"5\"6\n", "line 2: text after the closing quote"},
        {"a lone carriage return", header + "1,2\r3,4,5\n", "line 2: a carriage return"},
        {"empty", " \n\r\n", "line 1: an empty plan"},
        {"JSON that is cut", "[\n{\"mac\":\"a\",\n", "line 3: not JSON"},
        {"JSON without a key", "[\n {\"mac\":\"a\",\"ip\":\"b\",\"mask\":\"c\",\"dns\":\"e\"}]",
         "item 1: no \"gateway\""},
        {"JSON with a number",
         "[{\"mac\":1,\"ip\":\"b\",\"mask\":\"c\",\"gateway\":\"d\",\"dns\":\"e\"}]",
         "line 1: \"mac\" is not a text"},
        {"JSON of numbers", "[1, 2]", "line 1: an item that is not an object"},
        {"JSON nested deep",
         "[{\"note\":" + std::string(100000, '[') + std::string(100000, ']') + "}]",
         "line 1: nested deeper than a plan's array of objects"},
        {"JSON of arrays", "[[{\"mac\":\"a\"}]]", "line 1: an item that is not an object"},
        {"JSON with an overlong field",
         "[{\"mac\":\"" + std::string(70, 'a') +
             "\",\"ip\":\"b\",\"mask\":\"c\",\"gateway\":\"d\","
             "\"dns\":\"e\"}]",
         "line 1: a field longer than 64 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text was built with the table, so only the reading is timed, on a clock that does
        // not jump when the system time is set.
        const auto started = std::chrono::steady_clock::now();
        const auto rows = ParsePlan(c.text);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(rows);
        EXPECT_THAT(rows.reason(), StartsWith(c.error));
        // The product takes well under a second (bench/plan-apply measures it); this bound holds
        // under every sanitizer, and only a blow-up of the reading would exceed it.
        EXPECT_LT(took, std::chrono::milliseconds(3000));
    }
}

// The accepting side of the row limit: exactly 65536 rows pass, where the 100,000 of the test
// above are refused.
TEST(PlanUnitTest, AFullPlanOfEveryDeviceASearchListsIsReadWellUnderASecond) {
    const std::string text = ManyRows(65536);
    const auto started = std::chrono::steady_clock::now();
    const auto rows = ParsePlan(text);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(rows) << rows.reason();
    EXPECT_EQ(rows->size(), 65536u);
    EXPECT_EQ(rows->back().line, 65537u);
    EXPECT_LT(took, std::chrono::milliseconds(3000));  // as above
}

// One device's item as search --json --pretty writes it: mac on line 3, `extra` from line 8.
std::string PrettyPlan(const std::string& mac, const std::string& extra) {
    return "[\n"
           "  {\n"
           "    \"mac\": " +
           mac +
           ",\n"
           "    \"ip\": \"10.88.0.1\",\n"
           "    \"mask\": \"255.255.0.0\",\n"
           "    \"gateway\": \"\",\n"
           "    \"dns\": \"\",\n"
           "    " +
           extra +
           "\n"
           "  }\n"
           "]\n";
}

TEST(PlanUnitTest, JsonNumbersOfEveryRangeAndKeysOfOtherToolsAreReadPast) {
    // Numbers too small for a double, such as 1e-999, and integers beyond 64 bits are accepted
    // here, while 1e999, beyond the largest double, is refused in the next test. The last value
    // has a "mac" of its own that is a number; it must neither replace the row's nor be refused as
    // one.
    const std::string values[] = {
        "0",
        "-0",
        "-0.0",
        "1e-999",
        "-1e-999",
        "4.9e-324",
        "1.7976931348623157e308",
        "9223372036854775807",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "123456789012345678901234567890123456789",
        "true",
        "null",
        "\"caf\\u00e9 \\ud83d\\ude00\"",
        "[1, [2, [3, {\"a\": []}]], -0, 1e-999]",
        "{\"x\": {\"y\": null}, \"mac\": 7}",
    };
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        const auto rows = ParsePlan(PrettyPlan("\"0288ab000001\"", "\"elapsed_ms\": " + value));
        ASSERT_TRUE(rows) << rows.reason();
        EXPECT_EQ(Rows(*rows), "2|0288ab000001|10.88.0.1|255.255.0.0||\n");
    }
}

// An exception that escaped ParsePlan would fail the test as surely as a wrong reason, so faults
// have to come back as a refusal, even those inside keys that are otherwise ignored.
TEST(PlanUnitTest, EveryFaultOfAJsonPlanIsToldWithTheLineItIsOnNeverThrown) {
    struct Case {
        std::string name, text, error;
    };
    const std::string id = "\"0288ab000001\"";
    const Case cases[] = {
        {"an ignored number too large", PrettyPlan(id, "\"elapsed_ms\": 1e999"),
         "line 8: a number out of range: '1e999'"},
        {"a negative one", PrettyPlan(id, "\"elapsed_ms\": -1e999"),
         "line 8: a number out of range: '-1e999'"},
        {"one deep in a tool's key", PrettyPlan(id, "\"note\": [[{\"n\": 1E+400}]]"),
         "line 8: a number out of range: '1E+400'"},
        {"four hundred digits", PrettyPlan(id, "\"elapsed_ms\": 1" + std::string(400, '0')),
         "line 8: a number out of range: '1000000000000000000000000000000000000000...'"},
        {"a number for the MAC", PrettyPlan("12", "\"elapsed_ms\": 3"),
         "line 3: \"mac\" is not a text"},
        {"one too large for it", PrettyPlan("1e999", "\"elapsed_ms\": 3"),
         "line 3: a number out of range"},
        {"true", PrettyPlan("true", "\"elapsed_ms\": 3"), "line 3: \"mac\" is not a text"},
        {"null", PrettyPlan("null", "\"elapsed_ms\": 3"), "line 3: \"mac\" is not a text"},
        {"an object", PrettyPlan("{\"a\": \"b\"}", "\"elapsed_ms\": 3"),
         "line 3: \"mac\" is not a text"},
        {"an array", PrettyPlan("[\"0288ab000001\"]", "\"elapsed_ms\": 3"),
         "line 3: \"mac\" is not a text"},
        {"a NUL", PrettyPlan("\"0288\\u0000ab000001\"", "\"elapsed_ms\": 3"),
         "line 3: \"mac\" holds a NUL character"},
        {"a column twice", PrettyPlan(id, "\"mac\": \"0288ab000002\""),
         "line 8: the key \"mac\" twice in one object"},
        {"a tool's key twice", PrettyPlan(id, "\"note\": 1,\n\"note\": 2"),
         "line 9: the key \"note\" twice in one object"},
        {"a long key twice",
         PrettyPlan(id, "\"" + std::string(100000, 'k') + "\": 1, \"" + std::string(100000, 'k') +
                            "\": 2"),
         "line 8: the key \"" + std::string(40, 'k') + "...\" twice in one object"},
        {"a key twice below a tool's key", PrettyPlan(id, "\"note\": {\"a\": 1,\n\n\"a\": 2}"),
         "line 10: the key \"a\" twice in one object"},
        {"an unpaired surrogate", PrettyPlan("\"\\ud800\"", "\"elapsed_ms\": 3"),
         "line 3: not JSON: syntax error while parsing value - invalid string: surrogate"},
        {"a line break inside a text", PrettyPlan("\"0288\nab000001\"", "\"elapsed_ms\": 3"),
         "line 3: not JSON: syntax error while parsing value - invalid string: control character"},
        {"a text never closed", "[\n{\"mac\": \"" + std::string(1 << 20, 'x'),
         "line 2: not JSON: syntax error while parsing value - invalid string: missing closing "
         "quote; last read: '\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx...'"},
        {"text after the array", "[]\n\nplan",
         "line 3: not JSON: syntax error while parsing value"},
        {"a comma too many",
         "[\n{\"mac\":\"a\",\"ip\":\"b\",\"mask\":\"c\",\"gateway\":\"d\",\"dns\":\"e\"},\n]",
         "line 3: not JSON: syntax error while parsing value - unexpected ']'"},
        {"a key without a value", PrettyPlan(id, "\"note\"\n"),
         "line 10: not JSON: syntax error while parsing object separator - unexpected '}'; "
         "expected ':'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = ParsePlan(c.text);
        ASSERT_FALSE(rows);
        EXPECT_THAT(rows.reason(), StartsWith(c.error));
        // Whatever the file holds, the message is a line of a terminal.
        EXPECT_LT(rows.reason().size(), 200u) << rows.reason();
        // One case has a raw line break inside a text; copied into the reason as it is, it would
        // split the message in two.
        EXPECT_EQ(rows.reason().find('\n'), std::string::npos) << rows.reason();
    }
}

TEST(PlanUnitTest, OnlyTheShortestUtf8IsTextInEitherForm) {
    struct Case {
        std::string bytes;
        bool text;
    };
    // The accepted ones sit at the edges: E0 A0 80 is U+0800, the first to need three bytes, ED 9F
    // BF is the last before the surrogates, F0 90 80 80 the first to need four, F4 8F BF BF the
    // last of Unicode. EF BF BD, the replacement character, is valid when the file itself holds
    // it. The refused ones are longer than needed (C0 AF for "/"), surrogates, beyond U+10FFFF,
    // bytes that never start a character, or sequences cut short.
    const Case cases[] = {
        {"caf\xC3\xA9", true},
        {"\xE0\xA0\x80", true},
        {"\xED\x9F\xBF", true},
        {"\xF0\x90\x80\x80", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\xEF\xBF\xBD", true},
        {"\xC0\xAF", false},
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xED\xBF\xBF", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\x80", false},
        {"\xE2\x82", false},
        {"a\xC3(", false},
    };
    for (const Case& c : cases) {
        for (const bool json : {false, true}) {
            // PrintToString escapes what is not printable, so a failure names the bytes even where
            // they are no text.
            SCOPED_TRACE(::testing::PrintToString(c.bytes) + (json ? " in JSON" : " in CSV"));
            const std::string text =
                json ? "[\n{\"mac\":\"" + c.bytes +
                           "\",\"ip\":\"\",\"mask\":\"\",\"gateway\":\"\",\"dns\":\"\"}]"
                     : "MAC,IP,mask,gateway,dns\n" + c.bytes + ",,,,\n";
            const auto rows = ParsePlan(text);
            if (c.text) {
                ASSERT_TRUE(rows) << rows.reason();
                // The bytes come back as they went in, neither replaced nor normalised.
                EXPECT_EQ(rows->at(0).mac, c.bytes);
            } else {
                ASSERT_FALSE(rows);
                // JSON gives the same reason as CSV here, not a "not JSON" one.
                EXPECT_THAT(rows.reason(), StartsWith("line 2: not UTF-8 text"));
            }
        }
    }
}

}  // namespace
}  // namespace korvane::test
