// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

#include "base/outcome.h"

namespace korvane::platform {

// How long the host has been up: where a device's responder starts with the device, how long
// ago it started. Fails, saying why, where the system does not tell.
Result<std::chrono::milliseconds> TimeSinceBoot();

}  // namespace korvane::platform
