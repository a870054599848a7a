// SPDX-License-Identifier: MIT
#include "tests/support/stepped_clock.h"

#include "tests/support/wait.h"

namespace korvane::test {

template <typename Done>
bool CSteppedClock::HoldUntil(Done done) {
    std::unique_lock lock(mutex);
    for (;;) {
        if (woken) return true;
        lock.unlock();
        const bool finished = done();
        lock.lock();
        if (finished) return true;
        const std::uint64_t seen = moves;
        heldAt = seen;
        changed.notify_all();
        changed.wait(lock, [&] { return woken || moves != seen; });
    }
}

void CSteppedClock::Sleep(std::chrono::milliseconds duration) {
    const TimePoint end = Now() + duration;
    HoldUntil([&] { return Now() >= end; });
}

void CSteppedClock::Wake() {
    {
        std::lock_guard lock(mutex);
        woken = true;
    }
    changed.notify_all();
}

platform::ISleeper::TimePoint CSteppedClock::Now() {
    std::lock_guard lock(mutex);
    return now;
}

bool CSteppedClock::WaitReadable(platform::IDatagramSocket& socket,
                                 std::chrono::milliseconds timeout) {
    const TimePoint end = Now() + timeout;
    bool pending = false;
    HoldUntil([&] {
        pending = socket.DatagramPending();
        return pending || Now() >= end;
    });
    return pending || socket.DatagramPending();
}

bool CSteppedClock::Advance(std::chrono::milliseconds step) {
    std::unique_lock lock(mutex);
    now += step;
    ++moves;
    changed.notify_all();
    return changed.wait_for(lock, kWaitLimit, [&] { return woken || heldAt == moves; });
}

bool CSteppedClock::WaitHeld() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWaitLimit, [&] { return woken || heldAt == moves; });
}

}  // namespace korvane::test
