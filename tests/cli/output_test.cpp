// SPDX-License-Identifier: MIT
// What korvanectl prints of the devices it lists.
#include "cli/output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/display_width.h"
#include "cli/progress_line.h"
#include "manager/plan.h"
#include "tests/cli/command_world.h"
#include "tests/support/rendered_replies.h"

namespace korvane::test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// Checks the text korvanectl prints for found devices, byte for byte where it can. Some tests run
// a whole search in a CommandWorld, where a hook on the sleeper supplies the replies while the
// search waits, so the hook has to be set before RunSearch. The others hand devices or reply
// packets straight to the rendering functions and compare the returned strings. Together they fix
// column order, alignment, quoting, escaping of control characters, removal of repeated MACs, and
// the extra column used with relays.
TEST(OutputUnitTest, JsonKeysInColumnOrderCompactOrPrettyAndCsvCarriesElapsed) {
    for (const bool pretty : {false, true}) {
        CommandWorld world;
        world.sleeper.onSleep = [&](std::chrono::milliseconds) {
            Settle(world, {Reply("0288ab000001", "10.66.0.21", "255.255.255.0", "10.66.0.1",
                                 "10.66.0.53")});
        };
        cli::SearchOptions options{std::chrono::milliseconds(1000), cli::OutputFormat::Json};
        options.pretty = pretty;
        ASSERT_EQ(cli::RunSearch(world.context, options), cli::kExitOk);
        const std::string out = world.Out();
        const auto list = nlohmann::json::parse(out);
        ASSERT_EQ(list.size(), 1u);
        const std::string elapsed = std::to_string(list[0]["elapsed_ms"].get<long long>());
        const std::string compact =
            R"([{"mac":"0288ab000001","ip":"10.66.0.21","mask":"255.255.255.0",)"
            R"("gateway":"10.66.0.1","dns":"10.66.0.53","elapsed_ms":)" +
            elapsed + "}]\n";
        if (pretty) {
            EXPECT_EQ(out, nlohmann::ordered_json::parse(compact).dump(2) + "\n");
            EXPECT_NE(out.find("\n    \"mac\": \"0288ab000001\",\n    \"ip\""), std::string::npos);
        } else {
            EXPECT_EQ(out, compact);
        }
    }
    CommandWorld world;
    world.sleeper.onSleep = [&](std::chrono::milliseconds) {
        Settle(world, {Reply("0288ab000001", "10.66.0.21", "255.255.255.0", "10.66.0.1",
                             "1.1.1.1,9.9.9.9")});
    };
    ASSERT_EQ(
        cli::RunSearch(world.context, {std::chrono::milliseconds(1000), cli::OutputFormat::Csv}),
        cli::kExitOk);
    const std::string csv = world.Out();
    const std::string head =
        "MAC,IP,mask,gateway,dns,elapsed_ms\n"
        "0288ab000001,10.66.0.21,255.255.255.0,10.66.0.1,\"1.1.1.1,9.9.9.9\",";
    ASSERT_EQ(csv.rfind(head, 0), 0u) << csv;
    const std::string elapsed = csv.substr(head.size());
    EXPECT_TRUE(elapsed.size() >= 2 && elapsed.back() == '\n' &&
                elapsed.find_first_not_of("0123456789") == elapsed.size() - 1)
        << elapsed;
}

TEST(OutputUnitTest, EveryTextThatCouldDriveATerminalBecomesAQuestionMark) {
    struct Case {
        std::string text, printable;
    };
    const Case cases[] = {
        {"10.66.0.21", "10.66.0.21"},
        {"\x1b[31mred", "?[31mred"},                    // C0: an escape sequence
        {"a\nb\rc\td", "a?b?c?d"},                      // line breaks and tabs
        {"x\x7fy", "x?y"},                              // DEL
        {"\xc2\x9b\x32J", "?2J"},                       // C1: a CSI on some terminals
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},               // just past C1
        {"a\u2028b\u2029c", "a?b?c"},                   // line and paragraph separators
        {"\u202Eevil\u202C", "?evil?"},                 // bidirectional embeddings and overrides
        {"\u2066i\u2069\u200E\u200F\u061C", "?i????"},  // isolates and marks
        {"\u2030 caf\u00e9 \u4e2d", "\u2030 caf\u00e9 \u4e2d"},  // neighbours and other scripts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Printable(c.text), c.printable);
        const std::string table =
            cli::RenderDevices({{{"", "", "", ""}, c.text, {}}}, cli::OutputFormat::Table);
        EXPECT_EQ(table.substr(table.find('\n') + 1, c.printable.size()), c.printable);
        const std::string csv =
            cli::RenderDevices({{{"", "", "", c.text}, "", {}}}, cli::OutputFormat::Csv);
        EXPECT_EQ(csv, "MAC,IP,mask,gateway,dns,elapsed_ms\n,,,," + c.printable + ",0\n");
    }
}

TEST(OutputUnitTest, TableColumnsAlignByWidthOnScreenAndCsvQuotesCommasAndQuotes) {
    const std::vector<FoundDevice> devices = {
        {{"10.66.0.21", "255.255.255.0", "10.66.0.1", "1.1.1.1,9.9.9.9"},
         "0288ab000001",
         std::chrono::milliseconds(7)},
        {{"10.66.0.100", "", "say \"hi\"", ""}, "caf\u00e9\u4e2d", std::chrono::milliseconds(1234)},
    };
    EXPECT_EQ(cli::RenderDevices(devices, cli::OutputFormat::Table),
              "MAC           IP           mask           gateway    dns\n"
              "0288ab000001  10.66.0.21   255.255.255.0  10.66.0.1  1.1.1.1,9.9.9.9\n"
              // The ideograph takes two columns.
              "caf\u00e9\u4e2d        10.66.0.100                 say \"hi\"   \n");
    EXPECT_EQ(cli::RenderDevices(devices, cli::OutputFormat::Csv),
              "MAC,IP,mask,gateway,dns,elapsed_ms\n"
              "0288ab000001,10.66.0.21,255.255.255.0,10.66.0.1,\"1.1.1.1,9.9.9.9\",7\n"
              "caf\u00e9\u4e2d,10.66.0.100,,\"say \"\"hi\"\"\",,1234\n");
    // JSON escapes everything beyond ASCII, so no control reaches a terminal unescaped.
    const std::string json = cli::RenderDevices({devices[1]}, cli::OutputFormat::Json);
    EXPECT_EQ(json,
              R"([{"mac":"caf\u00e9\u4e2d","ip":"10.66.0.100","mask":"","gateway":"say \"hi\"",)"
              R"("dns":"","elapsed_ms":1234}])"
              "\n");
    EXPECT_EQ(cli::JsonLine(devices[1]), json.substr(1, json.size() - 3) + "\n");
    EXPECT_EQ(nlohmann::json::parse(json)[0]["mac"], "caf\u00e9\u4e2d");
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(OutputUnitTest, ATableAtItsWidestKeepsWithinEightyColumnsTheRestOnALineBelow) {
    const std::string all = "255.255.255.255";
    FoundDevice widest{
        {all, all, all, all + "," + all}, "0011223344AA", {}, "255.255.255.255:65535"};
    FoundDevice narrow{{"10.9.1.8", "255.0.0.0", "10.9.1.1", "10.9.1.1"}, "0011223344AB", {}, ""};
    struct Case {
        std::vector<FoundDevice> devices;
        bool via;
        std::string table;
    };
    const Case cases[] = {
        // Five full columns fit: a local segment's table, as it always was.
        {{{{all, all, all, all}, "0011223344AA", {}}},
         false,
         "MAC           IP               mask             gateway          dns\n"
         "0011223344AA  255.255.255.255  255.255.255.255  255.255.255.255  255.255.255.255\n"},
        // Two servers and a relay: what does not fit goes below, under the IP, named.
        {{widest, narrow},
         true,
         "MAC           IP               mask             gateway\n"
         "0011223344AA  255.255.255.255  255.255.255.255  255.255.255.255\n"
         "              dns 255.255.255.255,255.255.255.255  via 255.255.255.255:65535\n"
         "0011223344AB  10.9.1.8         255.0.0.0        10.9.1.1\n"
         "              dns 10.9.1.1\n"},
        // Only the relayed rows get a line below when only the via does not fit.
        {{{{"10.88.1.9", "255.255.0.0", "10.88.0.109", "10.88.53.10,10.88.54.10"},
           "0288ab000009",
           {},
           ""},
          {{"10.88.1.6", "255.255.0.0", "10.88.0.106", "10.88.53.7"},
           "0288ab000006",
           {},
           "10.20.1.5:5002"}},
         true,
         "MAC           IP         mask         gateway      dns\n"
         "0288ab000009  10.88.1.9  255.255.0.0  10.88.0.109  10.88.53.10,10.88.54.10\n"
         "0288ab000006  10.88.1.6  255.255.0.0  10.88.0.106  10.88.53.7\n"
         "              via 10.20.1.5:5002\n"},
    };
    for (const Case& c : cases) {
        const std::string table =
            cli::RenderDevices(c.devices, cli::OutputFormat::Table, false, c.via);
        EXPECT_EQ(table, c.table);
        for (const std::string& line : LinesOf(table)) EXPECT_LE(DisplayWidth(line), 80u) << line;
    }
    // Ten rows and more: every column starts where the heading's does.
    std::vector<FoundDevice> many(12, narrow);
    const std::vector<std::string> lines =
        LinesOf(cli::RenderDevices(many, cli::OutputFormat::Table));
    ASSERT_EQ(lines.size(), 13u);
    for (std::size_t row = 1; row < lines.size(); ++row) {
        EXPECT_EQ(lines[row].find("10.9.1.8"), lines[0].find("IP")) << lines[row];
    }
}

TEST(OutputUnitTest, WrappedBreaksBetweenPartsThenBetweenWordsNeverBeyondTheWidth) {
    EXPECT_EQ(cli::Wrapped("lead ", {"aaa", "bbb"}, 2, ", ", 20), "lead aaa, bbb\n");
    EXPECT_EQ(cli::Wrapped("lead ", {"aaaa", "bbbb", "cccc"}, 2, ", ", 16),
              "lead aaaa, bbbb,\n  cccc\n");
    // A part too long for any line goes on a line of its own, broken between words.
    EXPECT_EQ(cli::Wrapped("x: ", {"a", "one two three four"}, 2, ", ", 12),
              "x: a,\n  one two\n  three four\n");
    // A word longer than the width is left whole.
    EXPECT_EQ(cli::Wrapped("", {"abcdefghijklmnop"}, 2, ", ", 8), "abcdefghijklmnop\n");
    // Measured on screen: four wide characters take eight columns.
    EXPECT_EQ(cli::Wrapped("", {"\u4e2d\u4e2d\u4e2d\u4e2d", "ab"}, 0, " ", 11),
              "\u4e2d\u4e2d\u4e2d\u4e2d ab\n");
    EXPECT_EQ(cli::Wrapped("", {"\u4e2d\u4e2d\u4e2d\u4e2d", "abc"}, 0, " ", 11),
              "\u4e2d\u4e2d\u4e2d\u4e2d\nabc\n");
    EXPECT_EQ(cli::Wrapped("gone  ", {}, 2), "gone\n");
    // A warning that lists MACs goes on below, indented.
    EXPECT_EQ(cli::MessageLines("5 devices answer with 10.99.1.108: 0288ab000005, 0288ab000003, "
                                "0288ab000002, 0288ab000001, 0288ab000004"),
              "korvanectl: 5 devices answer with 10.99.1.108: 0288ab000005, 0288ab000003,\n"
              "    0288ab000002, 0288ab000001, 0288ab000004\n");
}

TEST(OutputUnitTest, RenderedRepliesListEachMacTextOnceAsItsFirstReplySays) {
    const auto packet = [](const std::string& mac, const std::string& ip) {
        const std::vector<std::uint8_t> bytes = HandMadeReply(mac, ip, "10.66.0.1", "", "");
        DiscoveryPacket reply;
        std::copy(bytes.begin(), bytes.end(), reply.bytes.begin());
        return reply;
    };
    const std::vector<DiscoveryPacket> replies = {packet("0288ab000001", "10.66.0.21"),
                                                  packet("0288ab000002", "10.66.0.22"),
                                                  packet("0288ab000001", "10.66.0.99")};
    EXPECT_EQ(test::RenderReplies(replies, cli::OutputFormat::Csv),
              "MAC,IP,mask,gateway,dns,elapsed_ms\n"
              "0288ab000001,10.66.0.21,,10.66.0.1,,0\n"
              "0288ab000002,10.66.0.22,,10.66.0.1,,0\n");
    EXPECT_EQ(test::RenderReplies({}, cli::OutputFormat::Json), "[]\n");
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// Only a search through relays tells where each row came from: the relay, or the local segment.
TEST(OutputUnitTest, TheViaColumnAndKeyOnlyWithRelays) {
    FoundDevice local{{"10.66.0.21", "255.255.255.0", "", ""}, "0288ab000001", {}};
    FoundDevice relayed{{"10.71.0.11", "255.255.255.0", "", ""}, "027100000001", {}};
    relayed.via = "10.71.0.2:5002";
    const std::vector<FoundDevice> devices = {local, relayed};

    const std::string table = cli::RenderDevices(devices, cli::OutputFormat::Table, false, true);
    EXPECT_THAT(table, HasSubstr("via"));
    EXPECT_THAT(table, HasSubstr("  -\n"));
    EXPECT_THAT(table, HasSubstr("  10.71.0.2:5002\n"));
    const auto json = nlohmann::json::parse(
        cli::RenderDevices(devices, cli::OutputFormat::Json, false, true));
    EXPECT_TRUE(json[0]["via"].is_null());
    EXPECT_EQ(json[1]["via"], "10.71.0.2:5002");
    const std::string csv = cli::RenderDevices(devices, cli::OutputFormat::Csv, false, true);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "MAC,IP,mask,gateway,dns,elapsed_ms,via");
    EXPECT_THAT(csv, HasSubstr(",0,\n"));
    EXPECT_THAT(csv, HasSubstr(",0,10.71.0.2:5002\n"));

    // Without relays: the columns and keys as they always were.
    const std::vector<FoundDevice> plain = {local};
    EXPECT_THAT(cli::RenderDevices(plain, cli::OutputFormat::Table), Not(HasSubstr("via")));
    EXPECT_THAT(cli::RenderDevices(plain, cli::OutputFormat::Csv), Not(HasSubstr("via")));
    EXPECT_THAT(cli::RenderDevices(plain, cli::OutputFormat::Json), Not(HasSubstr("via")));
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// A forged device's text must not become a formula in the spreadsheet the documented workflow
// opens search --csv in, and apply must read that CSV back as the device's own texts.
TEST(OutputUnitTest, CsvCellsAreNeverFormulasAndReadBackAsTheDevicesTexts) {
    struct Case {
        std::string text, cell;  // the device's text, the CSV field written
    };
    const Case cases[] = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(1)", "'@SUM(1)"},
        {"=1,2", "\"'=1,2\""},
        {"'=1", "''=1"},  // an apostrophe of the device's own stays
        {"''-x", "'''-x"},
        {"'", "'"},  // no formula behind it: as it is
        {"'abc", "'abc"},
        {"a=b", "a=b"},
        {"10.66.0.21", "10.66.0.21"},
        {"0288ab000001", "0288ab000001"},
        {"", ""},
        {" =x", "\" =x\""},  // spaces that a reader would trim otherwise
        {"x\t", "x?"},
        {"\t=x", "?=x"},  // a tab shows as '?' and is no formula then
        {"\r=x", "?=x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        std::vector<FoundDevice> devices = {{{c.text, c.text, c.text, c.text}, c.text, {}}};
        devices[0].via = c.text;
        const std::string csv = cli::RenderDevices(devices, cli::OutputFormat::Csv, false, true);
        const std::string cells = c.cell + ',' + c.cell + ',' + c.cell + ',' + c.cell + ',' + c.cell;
        EXPECT_EQ(csv, "MAC,IP,mask,gateway,dns,elapsed_ms,via\n" + cells + ",0," + c.cell + "\n");

        const auto rows = ParsePlan(csv);
        ASSERT_TRUE(rows) << rows.reason();
        ASSERT_EQ(rows->size(), 1u);
        const std::string shown = Printable(c.text);
        const PlanRow& row = rows->front();
        EXPECT_EQ(row.mac, shown);
        EXPECT_EQ(row.ip, shown);
        EXPECT_EQ(row.mask, shown);
        EXPECT_EQ(row.gateway, shown);
        EXPECT_EQ(row.dns, shown);
    }
    // The tab and the carriage return lead a formula too, wherever the text comes from.
    for (const char lead : kFormulaLeads) {
        const std::string text = std::string(1, lead) + "cmd";
        EXPECT_EQ(FormulaSafe(text), "'" + text);
        EXPECT_EQ(FromFormulaSafe(FormulaSafe(text)), text);
        EXPECT_EQ(FromFormulaSafe(FormulaSafe("'" + text)), "'" + text);
    }
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

std::string Written(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

TEST(ProgressLineUnitTest, RedrawnInPlaceAtMostFourTimesASecondAndErasedWithoutATrace) {
    CFakeSleeper clock;
    std::FILE* terminal = std::tmpfile();
    ASSERT_NE(terminal, nullptr);
    {
        cli::CProgressLine progress(terminal, clock);
        const auto start = clock.Now();
        progress.Show("waiting: " + progress.Elapsed(start));
        clock.Sleep(std::chrono::milliseconds(100));
        progress.Show("too soon");
        clock.Sleep(std::chrono::milliseconds(150));
        clock.Sleep(std::chrono::seconds(10));
        // Shorter than the line before: what is left of that one is blanked.
        progress.Show("w: " + progress.Elapsed(start));
        progress.Clear();
        // After an erase, at once.
        progress.Show("again");
    }  // and erased when it goes
    EXPECT_EQ(Written(terminal),
              "\rwaiting: 0 s"
              "\rw: 10 s     \rw: 10 s"
              "\r       \r"
              "\ragain\r     \r");
    std::fclose(terminal);
    // No terminal: nothing at all.
    cli::CProgressLine none(nullptr, clock);
    none.Show("x");
    none.Clear();
}

}  // namespace
}  // namespace korvane::test
