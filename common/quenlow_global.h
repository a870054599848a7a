// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "platform/event_sink.h"

namespace korvane {

inline constexpr std::uint16_t kEventInformation = 4;
inline constexpr char16_t kEventSource[] = u"QuenlowService";

// Static helpers shared by both sides: the event log.
class CQuenlowGlobal {
public:
    CQuenlowGlobal() = delete;

    // Set once at start-up (and by tests); also starts a fresh repeat memory. Not owned.
    static void SetEventSink(platform::IEventSink* sink);

    // Writes `pchrMsg` as one event of the caller's `eventType` (kEventInformation from every
    // caller) unless it equals the text accepted just before. Null is ignored. Never throws.
    static void EventReport(const char16_t* pchrMsg, std::uint16_t eventType);
};

}  // namespace korvane
