// SPDX-License-Identifier: MIT
#include "cli/apply_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::test {
namespace {

ApplyRow Reported(std::size_t line, const std::string& mac, bool understood, RowResult outcome,
                       std::string reason, std::string via = "") {
    ApplyRow row;
    row.plan.line = line;
    row.plan.mac = mac;
    if (understood) {
        row.wanted.emplace();
        row.wanted->mac = mac;
    }
    row.outcome = outcome;
    row.reason = std::move(reason);
    row.via = std::move(via);
    return row;
}

TEST(ApplyReportTest, TheTablesColumnsLineUpByWidthOnScreenNotByBytes) {
    std::vector<ApplyRow> rows = {
        Reported(2, "0288ab000001", true, RowResult::Verified, ""),
        // Twelve characters in fifteen bytes.
        Reported(3, "0288ab0000€é", false, RowResult::Refused,
                 "not understood: '0288ab0000€é' is not a MAC address"),
        Reported(10, "0288ab000003", true, RowResult::NoNotice,
                 "no AddressApplied notice from 10.71.0.12 within 600 s", "10.71.0.2:5002"),
        Reported(11, "0288ab000004", true, RowResult::Unchanged, ""),
    };
    rows[0].elapsedMs = 1234;
    rows[0].differences = {"ip 10.88.0.1 → 10.88.1.1", "mask 255.255.0.0 → 255.255.255.0"};
    EXPECT_EQ(cli::ReportTable(rows, true),
              "line  MAC           result     elapsed_ms  via             settings or reason\n"
              "2     0288ab000001  verified   1234        -               "
              "ip 10.88.0.1 → 10.88.1.1, mask 255.255.0.0 → 255.255.255.0\n"
              "3     0288ab0000€é  refused    -           -               "
              "not understood: '0288ab0000€é' is not a MAC address\n"
              "10    0288ab000003  no-notice  -           10.71.0.2:5002  "
              "no AddressApplied notice from 10.71.0.12 within 600 s\n"
              "11    0288ab000004  unchanged  -           -\n");
    // Without relays, no via column; a line with nothing to say ends where its last text does.
    EXPECT_EQ(cli::ReportTable({rows[1], rows[3]}, false),
              "line  MAC           result     elapsed_ms  settings or reason\n"
              "3     0288ab0000€é  refused    -           "
              "not understood: '0288ab0000€é' is not a MAC address\n"
              "11    0288ab000004  unchanged  -\n");
}

}  // namespace
}  // namespace korvane::test
