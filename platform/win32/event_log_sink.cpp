// SPDX-License-Identifier: MIT
#include "platform/win32/event_log_sink.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace korvane::platform {

// Reports one event to the system log under the given source, with category and event id 0. The
// source is opened and closed within the call, so no handle is kept between events.
void CEventLogSink::WriteEvent(std::u16string_view source, std::uint16_t type,
                               std::u16string_view text) {
    // Both need their terminator.
    const std::u16string name(source);
    const std::u16string message(text);
    HANDLE log = ::RegisterEventSourceW(nullptr, AsWide(name.c_str()));
    if (log == nullptr) return;
    const wchar_t* strings[] = {AsWide(message.c_str())};
    ::ReportEventW(log, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    ::DeregisterEventSource(log);
}

}  // namespace korvane::platform
