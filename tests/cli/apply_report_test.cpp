// SPDX-License-Identifier: MIT
#include "cli/apply_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/display_width.h"

namespace korvane::test {
namespace {

// Exercises the text that an apply run prints for its rows: a plan line, a done line and a closing
// summary. Each test builds ApplyRow values in memory through one helper, so the formatting runs
// without a network or a real plan. Column widths are taken from the whole set of rows first and
// then passed to each line call, since one row alone cannot know how far the others reach.
// Expected strings are compared exactly, spaces and line breaks included.
ApplyRow Reported(std::size_t line, const std::string& mac, bool understood, RowResult outcome,
                  std::string reason, std::string via = "") {
    ApplyRow row;
    row.plan.line = line;
    row.plan.mac = mac;
    // A row that was not understood keeps its raw text in plan.mac and leaves wanted empty.
    if (understood) {
        row.wanted.emplace();
        row.wanted->mac = mac;
    }
    row.outcome = outcome;
    row.reason = std::move(reason);
    row.via = std::move(via);
    return row;
}

// getline drops the newline, so widths measured on the result cover visible text only, and a final
// newline adds no empty entry.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ApplyReportTest, RowsLineUpByWidthOnScreenWhateverTheirLineNumber) {
    std::vector<ApplyRow> rows = {
        Reported(2, "0288ab000001", true, RowResult::Verified, ""),
        // Twelve characters in fifteen bytes.
        Reported(3, "0288ab0000€é", false, RowResult::Refused,
                 "not understood: '0288ab0000€é' is not a MAC address"),
        Reported(10, "0288ab000003", true, RowResult::NoNotice,
                 "no AddressApplied notice from 10.71.0.12 within 600 s", "10.71.0.2:5002"),
        Reported(11, "0288ab000004", true, RowResult::Interrupted, "not sent"),
    };
    // Printed in seconds with one decimal: 1234 ms reads as 1.2 s.
    rows[0].elapsedMs = 1234;
    const cli::RowColumns columns = cli::ColumnsOf(rows);
    EXPECT_EQ(cli::DoneLine(rows[0], columns), "line  2  0288ab000001  verified after 1.2 s\n");
    // Continuation lines start under the outcome, at column 23: 9 for the padded label, 12 for the
    // address, 2 for the gap. Padding by bytes would count the address as 15 and shift the row.
    EXPECT_EQ(cli::PlanLine(rows[1], columns),
              "line  3  0288ab0000€é  refused: not understood: '0288ab0000€é' is not a MAC\n"
              "                       address\n");
    // The via part follows the reason after a comma, and is wrapped along with it.
    EXPECT_EQ(cli::DoneLine(rows[2], columns),
              "line 10  0288ab000003  failed: no AddressApplied notice from 10.71.0.12 within\n"
              "                       600 s, via 10.71.0.2:5002\n");
    EXPECT_EQ(cli::DoneLine(rows[3], columns), "line 11  0288ab000004  interrupted: not sent\n");
    // A JSON plan's rows by their place in the array.
    ApplyRow item = rows[0];
    item.plan.item = 1;
    item.outcome = RowResult::Unchanged;
    EXPECT_EQ(cli::PlanLine(item, cli::ColumnsOf({item})), "item 1  0288ab000001  unchanged\n");
}

TEST(ApplyReportTest, ThePlanAtItsWidestKeepsWithinEightyColumns) {
    ApplyRow row = Reported(100, "0011223344AA", true, RowResult::Change, "");
    row.differences = {"ip 255.255.255.255 → 255.255.255.254",
                       "mask 255.255.255.255 → 255.255.255.254",
                       "gateway 255.255.255.255 → 255.255.255.254",
                       "dns 255.255.255.255,255.255.255.254 → 255.255.255.254,255.255.255.253"};
    ApplyRow other = Reported(7, "0011223344AB", true, RowResult::NoNotice,
                              "no AddressApplied notice from 255.255.255.254 within 600 s "
                              "(last answer: ip 255.255.255.255, mask 255.255.255.255, "
                              "gateway 255.255.255.255, dns 255.255.255.255)",
                              "255.255.255.255:65535");
    const cli::RowColumns columns = cli::ColumnsOf({row, other});
    const std::string plan = cli::PlanLine(row, columns);
    // Each difference starts its own line under the first one, at column 32. Only the dns entry is
    // broken inside: with its second half it would reach 101 columns.
    EXPECT_EQ(plan,
              "line 100  0011223344AA  change: ip 255.255.255.255 → 255.255.255.254,\n"
              "                                mask 255.255.255.255 → 255.255.255.254,\n"
              "                                gateway 255.255.255.255 → 255.255.255.254,\n"
              "                                dns 255.255.255.255,255.255.255.254 →\n"
              "                                255.255.255.254,255.255.255.253\n");
    // The braced list holds copies of the strings, which live until the loop ends.
    for (const std::string& text :
         {plan, cli::DoneLine(other, columns), cli::PlanLine(other, columns)}) {
        for (const std::string& line : Lines(text)) {
            EXPECT_LE(DisplayWidth(line), 80u) << line;
        }
    }
    EXPECT_EQ(cli::DoneLine(other, columns).rfind("line   7  0011223344AB  failed: ", 0), 0u);
}

TEST(ApplyReportTest, TheSummaryCountsEachOutcomeAndNamesOthersOnlyWhenThereAreSome) {
    const auto row = [](RowResult outcome) {
        return Reported(1, "0288ab000001", true, outcome, "");
    };
    // Verified, failed and refused are printed even at zero, and VerifiedNoNotice counts as
    // verified.
    EXPECT_EQ(cli::SummaryLine({row(RowResult::Verified), row(RowResult::VerifiedNoNotice)},
                               std::chrono::milliseconds(36449)),
              "2 verified, 0 failed, 0 refused in 36.4 s\n");
    // NoNotice, AppliedNotVerified and NotSent add up to the 3 failed. 950 ms must round up to 1.0
    // s, although 0.95 as a double lies just below the half and would print as 0.9.
    EXPECT_EQ(
        cli::SummaryLine(
            {row(RowResult::Verified), row(RowResult::NoNotice), row(RowResult::AppliedNotVerified),
             row(RowResult::NotSent), row(RowResult::Refused), row(RowResult::NotFound),
             row(RowResult::Unchanged), row(RowResult::Interrupted)},
            std::chrono::milliseconds(950)),
        "1 verified, 3 failed, 1 refused, 1 not found, 1 unchanged, 1 interrupted in 1.0 s\n");
}

}  // namespace
}  // namespace korvane::test
