// SPDX-License-Identifier: MIT
// The answer limits on a clock alone.
#include "responder/answer_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace std::chrono_literals;
using TimePoint = CAnswerLimiter::TimePoint;

constexpr std::uint32_t kHostA = 0x0A4D0003;
constexpr std::uint32_t kHostB = 0x0A4D0001;

TEST(AnswerLimiter, OnePerPortAndTakeThenAboutOneASecondWithThreeInHand) {
    CAnswerLimiter limiter;
    const TimePoint start{};
    limiter.BeginTake();
    EXPECT_TRUE(limiter.MayAnswer(kHostA, 5003, start));
    // A backlog of the same question in one take gets one answer; another port its own, and
    // the same port of another host its own.
    EXPECT_FALSE(limiter.MayAnswer(kHostA, 5003, start));
    EXPECT_TRUE(limiter.MayAnswer(kHostA, 5004, start));
    EXPECT_TRUE(limiter.MayAnswer(kHostB, 5003, start));
    // Repeated at once, in takes of their own: the burst in hand, then nothing.
    for (const bool expected : {true, true, false, false}) {
        limiter.BeginTake();
        EXPECT_EQ(limiter.MayAnswer(kHostA, 5003, start + 10ms), expected);
    }
    // One earned back a second.
    limiter.BeginTake();
    EXPECT_FALSE(limiter.MayAnswer(kHostA, 5003, start + 999ms));
    limiter.BeginTake();
    EXPECT_TRUE(limiter.MayAnswer(kHostA, 5003, start + 1000ms));
    limiter.BeginTake();
    EXPECT_FALSE(limiter.MayAnswer(kHostA, 5003, start + 1500ms));
    // Quiet long enough, the whole burst is back.
    for (const bool expected : {true, true, true, false}) {
        limiter.BeginTake();
        EXPECT_EQ(limiter.MayAnswer(kHostA, 5003, start + 10s), expected);
    }
}

TEST(AnswerLimiter, SixteenASecondInAllHoweverManyHostsAndPorts) {
    CAnswerLimiter limiter;
    const TimePoint start{};
    limiter.BeginTake();
    int answered = 0;
    for (std::uint32_t i = 0; i < 100; ++i) {
        answered += limiter.MayAnswer(0x0A000000 + i, static_cast<std::uint16_t>(6000 + i),
                                      start + std::chrono::milliseconds(i))
                        ? 1
                        : 0;
    }
    EXPECT_EQ(answered, static_cast<int>(CAnswerLimiter::kMostAnswers));
    // A second after the first answer, its room is free again, and only its.
    limiter.BeginTake();
    EXPECT_FALSE(limiter.MayAnswer(0x0B000000, 7000, start + 999ms));
    EXPECT_TRUE(limiter.MayAnswer(0x0B000001, 7001, start + 1000ms));
    EXPECT_FALSE(limiter.MayAnswer(0x0B000002, 7002, start + 1000ms));
}

TEST(AnswerLimiter, AHostHoldsItsShareAndLeavesRoomForAnother) {
    CAnswerLimiter limiter;
    const TimePoint start{};
    limiter.BeginTake();
    // Alone, a host holds half of a period's answers, whatever number of ports it uses.
    std::vector<bool> alone;
    for (std::uint16_t port = 1; port <= 10; ++port) {
        alone.push_back(limiter.MayAnswer(kHostA, port, start));
    }
    EXPECT_EQ(alone,
              (std::vector<bool>{true, true, true, true, true, true, true, true, false, false}));
    // A host not yet answered has room; then the first holds more than its share of two.
    EXPECT_TRUE(limiter.MayAnswer(kHostB, 5000, start + 1ms));
    EXPECT_FALSE(limiter.MayAnswer(kHostA, 11, start + 2ms));
    // A third still has room (16 / 4), and the second its share beside it.
    EXPECT_TRUE(limiter.MayAnswer(0x0A4D0009, 5000, start + 3ms));
    for (std::uint16_t port = 5001; port < 5004; ++port) {
        EXPECT_TRUE(limiter.MayAnswer(kHostB, port, start + 4ms)) << port;
    }
    EXPECT_FALSE(limiter.MayAnswer(kHostB, 5004, start + 4ms));
    // The period over, the share is whole again.
    limiter.BeginTake();
    EXPECT_TRUE(limiter.MayAnswer(kHostA, 11, start + 1000ms));
}

Requester From(std::uint32_t address, std::uint16_t port, std::uint32_t arrival = 0) {
    return {port, arrival, address};
}

TEST(AnswerLimiter, TheLastOfFourSearchesWithinASecondIsAnsweredWhenItsRequesterEarnsOneBack) {
    CAnswerLimiter limiter;
    const TimePoint start{};
    // Each search a take of its own; the arrival interface tells the searches apart.
    std::vector<bool> answered;
    for (std::uint32_t i = 0; i < 6; ++i) {
        limiter.BeginTake();
        answered.push_back(limiter.AnswerOrHold(From(kHostA, 5000, 10 + i), start + i * 150ms));
    }
    EXPECT_EQ(answered, (std::vector<bool>{true, true, true, false, false, false}));
    // Held, the latest in place of the earlier ones, until the requester has one in hand again.
    EXPECT_EQ(limiter.NextDue(start + 750ms), start + 1000ms);
    limiter.BeginTake();
    EXPECT_TRUE(limiter.TakeDue(start + 999ms).empty());
    limiter.BeginTake();
    const std::vector<Requester> due = limiter.TakeDue(start + 1000ms);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].arrival, 15u);
    EXPECT_EQ(due[0].port, 5000);
    EXPECT_FALSE(limiter.NextDue(start + 1000ms)) << "nothing held any more";
    // That answer was the one the requester earned: another search waits a second again.
    limiter.BeginTake();
    EXPECT_FALSE(limiter.AnswerOrHold(From(kHostA, 5000), start + 1100ms));
    EXPECT_EQ(limiter.NextDue(start + 1100ms), start + 2000ms);
    // Its repeat in the take that answers the held one is answered by that same reply.
    limiter.BeginTake();
    EXPECT_EQ(limiter.TakeDue(start + 2000ms).size(), 1u);
    EXPECT_FALSE(limiter.AnswerOrHold(From(kHostA, 5000), start + 2000ms));
    EXPECT_FALSE(limiter.NextDue(start + 2000ms));
}

TEST(AnswerLimiter, AHeldSearchWaitsForRoomUnderTheSameBoundsAsAnyOther) {
    CAnswerLimiter limiter;
    const TimePoint start{};
    for (int i = 0; i < 4; ++i) {
        limiter.BeginTake();
        limiter.AnswerOrHold(From(kHostA, 5000), start + i * 10ms);
    }
    // Thirteen other hosts take the rest of the second's sixteen answers.
    limiter.BeginTake();
    for (std::uint32_t i = 0; i < 13; ++i) {
        EXPECT_TRUE(limiter.MayAnswer(0x0A000100 + i, 6000, start + 990ms)) << i;
    }
    // Due at 1000 ms, but the host still holds its share (one of sixteen beside thirteen
    // others) until its answers of 10 and 20 ms leave the second; each is a look again.
    const std::pair<std::chrono::milliseconds, std::chrono::milliseconds> looks[] = {
        {1000ms, 1010ms}, {1010ms, 1020ms}};
    for (const auto& [at, next] : looks) {
        limiter.BeginTake();
        EXPECT_TRUE(limiter.TakeDue(start + at).empty()) << at.count();
        EXPECT_EQ(limiter.NextDue(start + at), start + next) << at.count();
    }
    limiter.BeginTake();
    EXPECT_EQ(limiter.TakeDue(start + 1020ms).size(), 1u);
}

TEST(AnswerLimiter, AFloodFromOneRequesterIsAnsweredNoMoreOftenThanBefore) {
    const TimePoint start{};
    // One search a millisecond for ten seconds, through the old rule and through the new one.
    CAnswerLimiter dropping;
    CAnswerLimiter holding;
    int droppedAnswers = 0;
    int heldAnswers = 0;
    std::chrono::milliseconds lastAnswer{};
    for (auto at = 0ms; at < 10s; at += 1ms) {
        dropping.BeginTake();
        droppedAnswers += dropping.MayAnswer(kHostA, 5000, start + at) ? 1 : 0;
        holding.BeginTake();
        heldAnswers += static_cast<int>(holding.TakeDue(start + at).size());
        if (holding.AnswerOrHold(From(kHostA, 5000), start + at)) ++heldAnswers;
    }
    // The rest of the flood, held, is one answer more once the requester earns it.
    holding.BeginTake();
    const auto due = holding.NextDue(start + 10s);
    ASSERT_TRUE(due);
    lastAnswer = std::chrono::duration_cast<std::chrono::milliseconds>(*due - start);
    EXPECT_EQ(holding.TakeDue(*due).size(), 1u);
    EXPECT_EQ(heldAnswers, droppedAnswers);
    EXPECT_EQ(droppedAnswers, CAnswerLimiter::kPortBurst + 9);
    EXPECT_LE(lastAnswer, 11s);
    // However many requesters spend theirs, only so many are held.
    CAnswerLimiter many;
    for (std::uint16_t port = 1; port <= 200; ++port) {
        for (int i = 0; i < 4; ++i) {
            many.BeginTake();
            many.AnswerOrHold(From(0x0A000000u + port, port), start + 2s * port + i * 1ms);
        }
    }
    std::size_t handedBack = 0;
    for (std::chrono::milliseconds at = 400s; at < 410s; at += 1ms) {
        many.BeginTake();
        handedBack += many.TakeDue(start + at).size();
    }
    EXPECT_LE(handedBack, CAnswerLimiter::kMostHeld);
    EXPECT_GT(handedBack, 0u);
}

// Flooding ports, each searching once a second, their searches spread evenly over the
// second, while a host of its own searches from one port every 1.1 s.
struct TrickleCase {
    const char* name;
    int floodAddresses;  // the ports are spread over this many source addresses
    int floodPorts;
    int searches;           // of the lone host, in 15 tries
    bool everyOneAnswered;  // whether the lone host must be answered at every try
};

TEST(AnswerLimiter, ATrickleFromManyPortsOfOneHostDoesNotHideTheDevice) {
    const std::vector<TrickleCase> cases = {
        {"quiet", 0, 0, 15, true},
        {"one host, 20 ports", 1, 20, 15, true},
        {"one host, 40 ports", 1, 40, 15, true},
        {"one host, 200 ports", 1, 200, 15, true},
        {"one host, 5000 ports", 1, 5000, 15, true},
        {"two hosts, 100 ports each", 2, 200, 15, true},
        {"three hosts, 40 ports each", 3, 120, 15, true},
        // Addresses enough to hold every answer: only the bound in all still holds.
        {"200 addresses, one port each", 200, 200, 15, false},
    };
    for (const TrickleCase& c : cases) {
        CAnswerLimiter limiter;
        const TimePoint start{};
        struct Event {
            std::chrono::microseconds at;
            std::uint32_t address;
            std::uint16_t port;
        };
        std::vector<Event> events;
        const auto length = std::chrono::microseconds(1100ms) * c.searches + 2s;
        for (int port = 0; port < c.floodPorts; ++port) {
            const auto offset = std::chrono::microseconds(1'000'000LL * port / c.floodPorts);
            for (auto at = offset; at < length; at += 1s) {
                events.push_back({at,
                                  0x0A010000u + static_cast<std::uint32_t>(port % c.floodAddresses),
                                  static_cast<std::uint16_t>(1024 + port / c.floodAddresses)});
            }
        }
        // The lone host starts once the flood has run for a period.
        for (int i = 0; i < c.searches; ++i) {
            events.push_back({1s + std::chrono::microseconds(1100ms) * i + 333us, kHostB, 40000});
        }
        std::sort(events.begin(), events.end(),
                  [](const Event& a, const Event& b) { return a.at < b.at; });
        int found = 0;
        std::deque<std::chrono::microseconds> answers;
        std::size_t mostInAPeriod = 0;
        // As the responder takes them: what is held and due first, then the search.
        const auto answer = [&](std::uint32_t address, std::chrono::microseconds at) {
            if (address == kHostB) ++found;
            answers.push_back(at);
            while (at - answers.front() >= 1s) answers.pop_front();
            mostInAPeriod = std::max(mostInAPeriod, answers.size());
        };
        for (const Event& event : events) {
            limiter.BeginTake();
            for (const Requester& held : limiter.TakeDue(start + event.at)) {
                answer(held.address, event.at);
            }
            if (limiter.AnswerOrHold(From(event.address, event.port), start + event.at)) {
                answer(event.address, event.at);
            }
        }
        EXPECT_LE(mostInAPeriod, CAnswerLimiter::kMostAnswers) << c.name;
        if (c.everyOneAnswered) {
            EXPECT_EQ(found, c.searches) << c.name;
        }
        // Where the lone host may lose, it is because the bound in all is reached, no sooner.
        if (!c.everyOneAnswered) {
            EXPECT_EQ(mostInAPeriod, CAnswerLimiter::kMostAnswers) << c.name;
        }
    }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(AnswerLimiter, ANoticeGoesToTheRequesterAndTheSearchersOfTheLastMinuteEachPortOnce) {
    const TimePoint start{};
    struct Case {
        const char* name;
        std::vector<std::pair<Requester, std::chrono::milliseconds>> answered;
        Requester requester;
        std::vector<NoticeDestination> expected;
    };
    const Case cases[] = {
        {"the requester's port out of its interface, then the searchers'",
         {{{5003, 2, kHostA}, 10s}, {{5100, 3, kHostB}, 30s}},
         {5004, 2, kHostA},
         {{5004, {2}}, {5003, {2}}, {5100, {3}}}},
        {"a searcher of more than a minute ago is not told",
         {{{5003, 2, kHostA}, 0ms}, {{5100, 2, kHostB}, 1s}},
         {5004, 2, kHostA},
         {{5004, {2}}, {5100, {2}}}},
        {"the requester that searched too gets one notice, out of both interfaces",
         {{{5004, 3, kHostA}, 30s}},
         {5004, 2, kHostA},
         {{5004, {2, 3}}}},
        {"a port heard on an interface not known goes out of every one",
         {{{5003, 2, kHostA}, 20s}, {{5003, 0, kHostB}, 30s}, {{5003, 4, kHostB}, 40s}},
         {5004, 2, kHostA},
         {{5004, {2}}, {5003, {}}}},
        {"port 0 is nobody's",
         {{{5003, 2, kHostA}, 30s}},
         {0, 0, 0},
         {{5003, {2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAnswerLimiter limiter;
        for (const auto& [searcher, at] : c.answered) limiter.Answered(searcher, start + at);
        EXPECT_EQ(limiter.NoticeDestinations(c.requester, start + 60s + 500ms), c.expected);
    }
}

TEST(AnswerLimiter, ANoticeGoesToSixteenSearcherPortsAtMostTheLatestKept) {
    CAnswerLimiter limiter;
    const TimePoint start{};
    // Port 6000 searches again and again, as a watch does; twenty others once each after it.
    for (int i = 0; i < 20; ++i) {
        if (i % 5 == 0) limiter.Answered({6000, 2, kHostA}, start + std::chrono::seconds(i));
        limiter.Answered({static_cast<std::uint16_t>(7000 + i), 2, kHostB},
                         start + std::chrono::seconds(i) + 1ms);
    }
    const auto destinations = limiter.NoticeDestinations({5004, 2, kHostA}, start + 20s);
    ASSERT_EQ(destinations.size(), 1 + CAnswerLimiter::kMostSearcherPorts);
    EXPECT_EQ(destinations.front().port, 5004);
    std::vector<std::uint16_t> ports;
    for (std::size_t i = 1; i < destinations.size(); ++i) ports.push_back(destinations[i].port);
    std::vector<std::uint16_t> expected = {6000};
    for (std::uint16_t port = 7005; port < 7020; ++port) expected.push_back(port);
    EXPECT_EQ(ports, expected) << "the fifteen latest others and the one that keeps searching";
}

}  // namespace
}  // namespace korvane
