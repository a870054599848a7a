// SPDX-License-Identifier: MIT
#include "manager/apply_rows.h"

namespace korvane {

bool IsVerified(RowResult result) {
    return result == RowResult::Verified || result == RowResult::VerifiedNoNotice;
}

ApplySummary Summarise(const std::vector<ApplyRow>& rows) {
    ApplySummary summary;
    for (const ApplyRow& row : rows) {
        summary.verified += IsVerified(row.outcome);
        switch (row.outcome) {
            case RowResult::Change:
                ++summary.changes;
                break;
            case RowResult::Refused:
                ++summary.refused;
                summary.failed = true;
                break;
            case RowResult::NotFound:
            case RowResult::NotSent:
                summary.failed = true;
                break;
            case RowResult::NoNotice:
            case RowResult::AppliedNotVerified:
                summary.timedOut = true;
                break;
            default:
                break;
        }
    }
    return summary;
}

}  // namespace korvane
