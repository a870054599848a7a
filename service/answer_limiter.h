// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>

#include "platform/sleeper.h"

namespace korvane {

// How often searches are answered: one answer per port for what one take found queued (a
// backlog of the same question), about one a second per port after that, with kPortBurst in
// hand so that a search repeated at once is answered too; kMostAnswers a second in all, so
// that a flood of searches from many ports is no reply storm.
class CAnswerLimiter {
public:
    using TimePoint = platform::ISleeper::TimePoint;
    static constexpr std::chrono::milliseconds kPeriod{1000};
    static constexpr std::size_t kMostAnswers = 16;
    // Answers one port may have in hand at once; it earns one back each period.
    static constexpr int kPortBurst = 3;

    // A new take of what is pending: every port may be answered once more.
    void BeginTake() { portsThisTake.clear(); }
    // Whether a search from `port` is answered at `now`; counts the answer when it is.
    bool MayAnswer(std::uint16_t port, TimePoint now);

private:
    // Per port: when its answers are all spent back; gone once that has passed.
    std::map<std::uint16_t, TimePoint> answeredPorts;
    std::set<std::uint16_t> portsThisTake;  // answered since the current take began
    std::deque<TimePoint> recentAnswers;    // within a period
};

}  // namespace korvane
