// SPDX-License-Identifier: MIT
#include "manager/apply_rows.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::test {
namespace {

std::vector<ApplyRow> Rows(std::initializer_list<RowResult> results) {
    std::vector<ApplyRow> rows;
    for (const RowResult result : results) {
        rows.emplace_back();
        rows.back().outcome = result;
    }
    return rows;
}

TEST(ApplyRowsTest, TheSummaryCountsTheRowsAndTellsAFailureBeforeALateChange) {
    struct Case {
        std::vector<ApplyRow> rows;
        std::size_t changes, verified, refused;
        bool failed, timedOut;
    };
    const Case cases[] = {
        {{}, 0, 0, 0, false, false},
        {Rows({RowResult::Unchanged, RowResult::Change, RowResult::Change}), 2, 0, 0, false, false},
        {Rows({RowResult::Refused, RowResult::Change, RowResult::Refused}), 1, 0, 2, true, false},
        {Rows({RowResult::Verified, RowResult::VerifiedNoNotice, RowResult::Unchanged}), 0, 2, 0,
         false, false},
        {Rows({RowResult::Verified, RowResult::NoNotice}), 0, 1, 0, false, true},
        {Rows({RowResult::AppliedNotVerified}), 0, 0, 0, false, true},
        // A row not carried out outweighs one that came late.
        {Rows({RowResult::NoNotice, RowResult::NotFound}), 0, 0, 0, true, true},
        {Rows({RowResult::Verified, RowResult::NotSent}), 0, 1, 0, true, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        const ApplySummary summary = Summarise(c.rows);
        EXPECT_EQ(summary.changes, c.changes);
        EXPECT_EQ(summary.verified, c.verified);
        EXPECT_EQ(summary.refused, c.refused);
        EXPECT_EQ(summary.failed, c.failed);
        EXPECT_EQ(summary.timedOut, c.timedOut);
    }
}

}  // namespace
}  // namespace korvane::test
