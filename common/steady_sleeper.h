// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/sleeper.h"

namespace korvane {

// Real time, interruptible: Wake ends the current sleep and every later one.
class CSteadySleeper final : public platform::ISleeper {
public:
    void Sleep(std::chrono::milliseconds duration) override;
    void Wake() override;

private:
    std::mutex mutex;
    std::condition_variable wakeUp;
    bool woken = false;
};

}  // namespace korvane
