// SPDX-License-Identifier: MIT
// Calls RebootHost once and says whether it returned. Refuses to run unless it is the first
// process of a PID namespace, where the kernel turns a restart into the end of that namespace:
// started anywhere else it could restart the machine.
#include <unistd.h>

#include <cstdio>

#include "platform/posix/rebooter.h"

int main() {
    if (::getpid() != 1) {
        std::puts("refused: not the first process of a private PID namespace");
        return 3;
    }
    std::puts("calling RebootHost");
    std::fflush(stdout);
    korvane::platform::CSystemRebooter rebooter;
    const korvane::Outcome started = rebooter.RebootHost();
    std::printf("RebootHost returned %s\n", started ? "true" : "false");
    return started ? 4 : 0;
}
