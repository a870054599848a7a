// SPDX-License-Identifier: MIT
#include "common/steady_sleeper.h"

namespace korvane {

// Sleeps on a condition variable; the `woken` predicate, never reset, absorbs spurious wake-ups
// and a Wake that came first.
void CSteadySleeper::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    wakeUp.wait_for(lock, duration, [this] { return woken; });
}

void CSteadySleeper::Wake() {
    {
        std::lock_guard lock(mutex);
        woken = true;
    }
    wakeUp.notify_all();
}

}  // namespace korvane
