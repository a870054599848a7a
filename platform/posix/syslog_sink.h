// SPDX-License-Identifier: MIT
#pragma once

#include "platform/event_sink.h"

namespace korvane::platform {

// The system log: one openlog/syslog/closelog per event, the event's source as identity,
// information priority.
class CSyslogEventSink final : public IEventSink {
public:
    void WriteEvent(std::u16string_view source, std::uint16_t type,
                    std::u16string_view text) override;
};

}  // namespace korvane::platform
