// SPDX-License-Identifier: MIT
#include "platform/boot_clock.h"

#include <time.h>

#include <cerrno>
#include <string>

#include "platform/posix/system_message.h"

namespace korvane::platform {

Result<std::chrono::milliseconds> TimeSinceBoot() {
    timespec now{};
    // Counts the time suspended too, as a window measured from a boot should.
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        return Outcome::Failed("the time since boot: " + SystemMessage(errno));
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(now.tv_sec) * 1000 +
                                     now.tv_nsec / 1000000);
}

}  // namespace korvane::platform
