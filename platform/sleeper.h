// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

#include "platform/datagram_socket.h"

namespace korvane::platform {

// Every long wait of the system (the one-second passes, the address-application pauses) goes
// through this, so that unit tests can run them instantly and check what was asked for.
class ISleeper {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~ISleeper() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Ends the current sleep and makes every later one return at once: used when stopping.
    virtual void Wake() = 0;
    // The time that the waits below are measured in.
    virtual TimePoint Now() { return std::chrono::steady_clock::now(); }
    // Waits until `socket` has a datagram pending or `timeout` passed; true when one is pending.
    // Ended early by the socket's Interrupt, which a stopping owner calls.
    virtual bool WaitReadable(IDatagramSocket& socket, std::chrono::milliseconds timeout) {
        return socket.WaitReadable(timeout);
    }
};

}  // namespace korvane::platform
