// SPDX-License-Identifier: MIT
#include "common/steady_sleeper.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SteadySleeper, SleepsTheTimeAskedFor) {
    CSteadySleeper sleeper;
    const auto start = Clock::now();
    sleeper.Sleep(50ms);
    EXPECT_GE(Clock::now() - start, 50ms);
}

TEST(SteadySleeper, WakeEndsTheCurrentAndEveryLaterSleep) {
    CSteadySleeper sleeper;
    std::thread waker([&] {
        std::this_thread::sleep_for(20ms);
        sleeper.Wake();
    });
    const auto start = Clock::now();
    sleeper.Sleep(10s);
    sleeper.Sleep(10s);
    waker.join();
    EXPECT_LT(Clock::now() - start, 5s);
}

}  // namespace
}  // namespace korvane
