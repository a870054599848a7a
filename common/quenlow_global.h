// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "platform/event_sink.h"

namespace korvane {

inline constexpr std::uint16_t kEventInformation = 4;
inline constexpr char16_t kEventSource[] = u"QuenlowService";

// Static helpers shared by both sides: the event log and the text conversions.
class CQuenlowGlobal {
public:
    CQuenlowGlobal() = delete;

    // Set once at start-up (and by tests); also starts a fresh repeat memory. Not owned.
    static void SetEventSink(platform::IEventSink* sink);

    // Writes `pchrMsg` as one event of the caller's `eventType` (kEventInformation from every
    // caller) unless it equals the text accepted just before. Null is ignored. Never throws.
    static void EventReport(const char16_t* pchrMsg, std::uint16_t eventType);

    // Reads up to the first NUL unit.
    static std::string ConvertUnicodeToUTF8(const std::u16string& unicode);
    // Converts every stored byte, NULs included, and keeps the text before the first NUL.
    static std::u16string ConvertUTF8ToUnicode(const std::string& utf8);
};

// The thread's ANSI code page; null or empty input gives the empty string.
std::u16string ConvertAnsiToUnicode(const char* text);
std::string ConvertUnicodeToAnsi(const char16_t* text);

}  // namespace korvane
