// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>

namespace korvane::platform {

// Where events end up: the system log, or a sink that tests can read.
class IEventSink {
public:
    virtual ~IEventSink() = default;
    virtual void WriteEvent(std::u16string_view source, std::uint16_t type,
                            std::u16string_view text) = 0;
};

}  // namespace korvane::platform
