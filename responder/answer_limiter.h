// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <utility>

#include "platform/sleeper.h"

namespace korvane {

// How often searches are answered: one answer per requester (source address and port) for
// what one take found queued (a backlog of the same question), about one a second per
// requester after that, with kPortBurst in hand so that a search repeated at once is answered
// too; kMostAnswers a second in all, so that a flood of searches from many ports is no reply
// storm. The answers of a period are shared between source addresses: an address is refused
// once it holds its share, kMostAnswers over the number of other addresses answered in the
// period plus two, so that one host, whatever number of ports it uses, leaves room for a host
// not yet answered. Within an address its ports take its share first come first served.
class CAnswerLimiter {
public:
    using TimePoint = platform::ISleeper::TimePoint;
    static constexpr std::chrono::milliseconds kPeriod{1000};
    static constexpr std::size_t kMostAnswers = 16;
    // Answers one requester may have in hand at once; it earns one back each period.
    static constexpr int kPortBurst = 3;

    // A new take of what is pending: every requester may be answered once more.
    void BeginTake() { requestersThisTake.clear(); }
    // Whether a search from `address` and `port` is answered at `now`; counts the answer when
    // it is.
    bool MayAnswer(std::uint32_t address, std::uint16_t port, TimePoint now);

private:
    using Source = std::pair<std::uint32_t, std::uint16_t>;
    struct Answer {
        TimePoint at;
        std::uint32_t address;
    };
    // The share of the period's answers that `address` may hold now.
    std::size_t AddressShare(std::uint32_t address) const;

    // Per requester: when its answers are all spent back; gone once that has passed.
    std::map<Source, TimePoint> answeredRequesters;
    std::set<Source> requestersThisTake;  // answered since the current take began
    std::deque<Answer> recentAnswers;     // within a period, kMostAnswers at most
};

}  // namespace korvane
