// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/sleeper.h"
#include "responder/requester.h"

namespace korvane {

// Where a notice of a change goes: a port, and the interfaces it leaves through (none: every
// interface).
struct NoticeDestination {
    std::uint16_t port = 0;
    std::vector<std::uint32_t> interfaces;
    bool operator==(const NoticeDestination&) const = default;
};

// How often searches are answered: one answer per requester (source address and port) for
// what one take found queued (a backlog of the same question), about one a second per
// requester after that, with kPortBurst in hand so that a search repeated at once is answered
// too; kMostAnswers a second in all, so that a flood of searches from many ports is no reply
// storm. The answers of a period are shared between source addresses: an address is refused
// once it holds its share, kMostAnswers over the number of other addresses answered in the
// period plus two, so that one host, whatever number of ports it uses, leaves room for a host
// not yet answered. Within an address its ports take its share first come first served.
//
// A search refused only because its requester has spent what it had in hand is not lost: the
// latest one of each requester is held and answered once the requester earns an answer back,
// under the same bounds, so the last of a quick series of searches always gets its answer.
class CAnswerLimiter {
public:
    using TimePoint = platform::ISleeper::TimePoint;
    static constexpr std::chrono::milliseconds kPeriod{1000};
    static constexpr std::size_t kMostAnswers = 16;
    // Answers one requester may have in hand at once; it earns one back each period.
    static constexpr int kPortBurst = 3;
    // Requesters whose latest search waits; a requester can spend its answers only by being
    // answered, so the bound in all keeps fewer than this waiting at once anyway.
    static constexpr std::size_t kMostHeld = kMostAnswers;

    // A new take of what is pending: every requester may be answered once more.
    void BeginTake() { requestersThisTake.clear(); }
    // Whether a search from `address` and `port` is answered at `now`; counts the answer when
    // it is.
    bool MayAnswer(std::uint32_t address, std::uint16_t port, TimePoint now);
    // As MayAnswer; a search refused because its requester has spent its answers is held (in
    // place of one held before for the same requester) until TakeDue hands it back.
    bool AnswerOrHold(const Requester& requester, TimePoint now);
    // The held searches that may be answered at `now`, longest held first, each counted as
    // answered and no longer held.
    std::vector<Requester> TakeDue(TimePoint now);
    // When TakeDue may next hand one back; none while nothing is held.
    std::optional<TimePoint> NextDue(TimePoint now) const;

    // The sources of the searches answered lately are told of a change this device takes, so
    // that whoever follows it hears of it whatever port it asked from: for this long, and no
    // more than this many ports, the latest kept.
    static constexpr std::chrono::seconds kSearcherMemory{60};
    static constexpr std::size_t kMostSearcherPorts = 16;
    // A search of `requester` was answered at `now`.
    void Answered(const Requester& requester, TimePoint now);
    // Where the notice of a change that `requester` asked for goes at `now`: its port, then the
    // ports of the searches answered within kSearcherMemory, each port once, out of the
    // interfaces their datagrams came in on. Port 0 is none.
    std::vector<NoticeDestination> NoticeDestinations(const Requester& requester,
                                                      TimePoint now) const;

private:
    using Source = std::pair<std::uint32_t, std::uint16_t>;
    struct Answer {
        TimePoint at;
        std::uint32_t address;
    };
    enum class Verdict { Answer, AnsweredThisTake, Spent, Crowded };
    Verdict Judge(std::uint32_t address, std::uint16_t port, TimePoint now);
    // The share of the period's answers that `address` may hold now.
    std::size_t AddressShare(std::uint32_t address) const;

    // Per requester: when its answers are all spent back; gone once that has passed.
    std::map<Source, TimePoint> answeredRequesters;
    std::set<Source> requestersThisTake;  // answered since the current take began
    std::deque<Answer> recentAnswers;     // within a period, kMostAnswers at most
    std::vector<Requester> held;          // in the order they were first held
    // When a search was last answered, per source port and interface it came in on.
    std::map<std::pair<std::uint16_t, std::uint32_t>, TimePoint> searchers;
};

}  // namespace korvane
