// SPDX-License-Identifier: MIT
#include "platform/boot_clock.h"

#include <windows.h>

namespace korvane::platform {

// Takes the time since system start from the 64-bit millisecond tick count; never fails.
Result<std::chrono::milliseconds> TimeSinceBoot() {
    return std::chrono::milliseconds(static_cast<std::int64_t>(::GetTickCount64()));
}

}  // namespace korvane::platform
