// SPDX-License-Identifier: MIT
// The answer limits on a clock alone.
#include "service/answer_limiter.h"

#include <gtest/gtest.h>

#include <chrono>

namespace korvane {
namespace {

using namespace std::chrono_literals;
using TimePoint = CAnswerLimiter::TimePoint;

TEST(AnswerLimiter, OnePerPortAndTakeThenAboutOneASecondWithThreeInHand) {
    CAnswerLimiter limiter;
    const TimePoint start{};
    limiter.BeginTake();
    EXPECT_TRUE(limiter.MayAnswer(5003, start));
    // A backlog of the same question in one take gets one answer; another port its own.
    EXPECT_FALSE(limiter.MayAnswer(5003, start));
    EXPECT_TRUE(limiter.MayAnswer(5004, start));
    // Repeated at once, in takes of their own: the burst in hand, then nothing.
    for (const bool expected : {true, true, false, false}) {
        limiter.BeginTake();
        EXPECT_EQ(limiter.MayAnswer(5003, start + 10ms), expected);
    }
    // One earned back a second.
    limiter.BeginTake();
    EXPECT_FALSE(limiter.MayAnswer(5003, start + 999ms));
    limiter.BeginTake();
    EXPECT_TRUE(limiter.MayAnswer(5003, start + 1000ms));
    limiter.BeginTake();
    EXPECT_FALSE(limiter.MayAnswer(5003, start + 1500ms));
    // Quiet long enough, the whole burst is back.
    for (const bool expected : {true, true, true, false}) {
        limiter.BeginTake();
        EXPECT_EQ(limiter.MayAnswer(5003, start + 10s), expected);
    }
}

TEST(AnswerLimiter, SixteenASecondInAllHoweverManyPorts) {
    CAnswerLimiter limiter;
    const TimePoint start{};
    limiter.BeginTake();
    int answered = 0;
    for (std::uint16_t port = 6000; port < 6100; ++port) {
        answered += limiter.MayAnswer(port, start + std::chrono::milliseconds(port - 6000)) ? 1 : 0;
    }
    EXPECT_EQ(answered, static_cast<int>(CAnswerLimiter::kMostAnswers));
    // A second after the first answer, its room is free again, and only its.
    limiter.BeginTake();
    EXPECT_FALSE(limiter.MayAnswer(7000, start + 999ms));
    EXPECT_TRUE(limiter.MayAnswer(7001, start + 1000ms));
    EXPECT_FALSE(limiter.MayAnswer(7002, start + 1000ms));
}

}  // namespace
}  // namespace korvane
