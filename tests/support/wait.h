// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace korvane::test {

// Long enough that only a hang runs out of it, even under a sanitizer on a busy machine.
inline constexpr std::chrono::milliseconds kWaitLimit{20000};

// Polls `done` until it holds or `limit` has passed, pausing through `pause(duration)` between
// polls with a back-off from 1 ms to 50 ms; `done` is asked once more at the deadline. True when
// it held.
template <typename Done, typename Pause>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit, Pause&& pause) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    std::chrono::milliseconds step{1};
    for (;;) {
        if (done()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) return false;
        pause(std::clamp(left, std::chrono::milliseconds{1}, step));
        step = std::min(step * 2, std::chrono::milliseconds{50});
    }
}

template <typename Done>
bool WaitUntil(Done&& done, std::chrono::milliseconds limit = kWaitLimit) {
    return WaitUntil(done, limit,
                     [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

// Runs `action` on a thread of its own; true when it returned within `limit`. When it did not,
// `unblock` runs so that it can return, and the test can report the hang instead of being one.
template <typename Action, typename Unblock>
bool ReturnsWithin(Action&& action, Unblock&& unblock,
                   std::chrono::milliseconds limit = kWaitLimit) {
    std::atomic<bool> returned{false};
    std::thread runner([&] {
        action();
        returned.store(true);
    });
    const bool inTime = WaitUntil([&] { return returned.load(); }, limit);
    if (!inTime) unblock();
    runner.join();
    return inTime;
}

}  // namespace korvane::test
