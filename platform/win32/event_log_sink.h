// SPDX-License-Identifier: MIT
#pragma once

#include "platform/event_sink.h"

namespace korvane::platform {

// The system's event log: per event one RegisterEventSourceW on the local computer, one
// ReportEventW of the given type with the text as its only insertion string, one
// DeregisterEventSource. An event whose source cannot be opened is lost.
class CEventLogSink final : public IEventSink {
public:
    void WriteEvent(std::u16string_view source, std::uint16_t type,
                    std::u16string_view text) override;
};

}  // namespace korvane::platform
