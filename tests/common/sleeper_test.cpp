// SPDX-License-Identifier: MIT
#include "common/steady_sleeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks that a sleep lasts at least as long as asked, and that one Wake from another thread ends
// the sleep in progress and the ones after it.
TEST(SteadySleeper, SleepsTheTimeAskedFor) {
    CSteadySleeper sleeper;
    const auto start = Clock::now();
    sleeper.Sleep(50ms);
    EXPECT_GE(Clock::now() - start, 50ms);
}

TEST(SteadySleeper, WakeEndsTheCurrentAndEveryLaterSleep) {
    CSteadySleeper sleeper;
    std::atomic<pid_t> sleeping{0};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        sleeping.store(test::ThreadId());
        sleeper.Sleep(1min);
        // Would last its full minute if Wake ended only the sleep it interrupts; the flag below is
        // set only once both have returned.
        sleeper.Sleep(1min);
        done.store(true);
    });
    ASSERT_TRUE(test::WaitUntil([&] { return sleeping.load() != 0; }));
    // Blocked in the kernel: inside its first sleep, not before it.
    EXPECT_TRUE(test::WaitUntilBlocked(sleeping.load()));
    sleeper.Wake();
    EXPECT_TRUE(test::WaitUntil([&] { return done.load(); })) << "a sleep outlasted Wake";
    thread.join();
}

}  // namespace
}  // namespace korvane
