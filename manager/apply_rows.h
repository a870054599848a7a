// SPDX-License-Identifier: MIT
#pragma once
// What applying a plan came to, row by row, and the sum of it: what any front end reports once
// the changes are done.

#include <cstddef>
#include <optional>
#include <vector>

#include "manager/plan_check.h"
#include "platform/sleeper.h"

namespace korvane {

// A row of the plan as checked, and what sending its change came to.
struct ApplyRow : CheckedRow {
    std::optional<long long> elapsedMs;
    // Once sent.
    std::size_t change = 0;
    int requests = 0;
    platform::ISleeper::TimePoint sentAt{}, deadline{};
    // Its notice missed and a retry left: from this many ms after its request, the device's
    // answer decides whether it is asked again.
    std::optional<long long> retryCheckFrom;
};

// Its change is in place: the device answered with its new settings, notice or not.
bool IsVerified(RowResult result);

struct ApplySummary {
    std::size_t changes = 0;   // rows that asked for a change when checked
    std::size_t verified = 0;  // rows whose change is verified
    std::size_t refused = 0;   // rows refused when checked, or by a device or relay once sent
    std::size_t notFound = 0;
    std::size_t unchanged = 0;
    std::size_t interrupted = 0;   // Ctrl+C came first
    std::size_t unsuccessful = 0;  // sent but not verified, or not sent
    // A row refused, not found or not sent: the plan was not carried out.
    bool failed = false;
    // Otherwise a change whose notice or new settings did not come in time.
    bool timedOut = false;
};
// `rows` as checked (changes, refused) or once done (verified, failed, timed out).
ApplySummary Summarise(const std::vector<ApplyRow>& rows);

}  // namespace korvane
