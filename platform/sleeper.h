// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

namespace korvane::platform {

// Every long wait of the system (the one-second passes, the address-application pauses) goes
// through this, so that unit tests can run them instantly and check what was asked for.
class ISleeper {
public:
    virtual ~ISleeper() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Ends the current sleep and makes every later one return at once: used when stopping.
    virtual void Wake() = 0;
};

}  // namespace korvane::platform
