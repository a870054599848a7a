// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/sleeper.h"

namespace korvane::test {

// A clock that moves only when the test moves it, in steps as small as it likes: each wait of
// the worker holds until the time has passed its end (a socket wait also until a datagram is
// pending and the test has kicked the clock). After each move the test waits until the worker
// holds again, so it sees what the worker did with the time.
class CSteppedClock final : public platform::ISleeper {
public:
    void Sleep(std::chrono::milliseconds duration) override;
    // Every wait returns at once from now on: used when stopping.
    void Wake() override;
    TimePoint Now() override;
    bool WaitReadable(platform::IDatagramSocket& socket,
                      std::chrono::milliseconds timeout) override;

    // Moves the time on by `step`; false when the worker did not hold again in time.
    [[nodiscard]] bool Advance(std::chrono::milliseconds step);
    // Once datagrams were delivered: the worker takes them, then holds again.
    [[nodiscard]] bool Kick() { return Advance(std::chrono::milliseconds{0}); }
    // Waits until the worker holds in a wait with nothing left to do at this time.
    [[nodiscard]] bool WaitHeld();

private:
    // Holds until `done` or a move of the time; true when `done` held.
    template <typename Done>
    bool HoldUntil(Done done);

    std::mutex mutex;
    std::condition_variable changed;
    TimePoint now{};
    std::uint64_t moves = 0;
    std::uint64_t heldAt = ~std::uint64_t{0};  // the move at which the worker last held
    bool woken = false;
};

}  // namespace korvane::test
