// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/ipv4_settings.h"

namespace korvane {

// One listed device, its texts as the window shows them, in UTF-8.
struct FoundDevice : Ipv4Settings {
    std::string mac;
    std::chrono::milliseconds elapsed{0};  // from the request to its first reply
    // Only when relays were asked: the relay ("A.B.C.D:PORT") it came through, "" for the
    // local segment.
    std::optional<std::string> via{};
};

}  // namespace korvane
