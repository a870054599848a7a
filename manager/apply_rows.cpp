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
                ++summary.notFound;
                summary.failed = true;
                break;
            case RowResult::NotSent:
                ++summary.unsuccessful;
                summary.failed = true;
                break;
            case RowResult::NoNotice:
            case RowResult::AppliedNotVerified:
                ++summary.unsuccessful;
                summary.timedOut = true;
                break;
            case RowResult::Unchanged:
                ++summary.unchanged;
                break;
            case RowResult::Interrupted:
                ++summary.interrupted;
                break;
            case RowResult::Verified:
            case RowResult::VerifiedNoNotice:
                break;
        }
    }
    return summary;
}

}  // namespace korvane
