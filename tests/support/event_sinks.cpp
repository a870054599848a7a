// SPDX-License-Identifier: MIT
#include "tests/support/event_sinks.h"

namespace korvane::test {

// Stores events in order of arrival under one mutex, copying the views so that callers may free
// their text afterwards.
void CMemoryEventSink::WriteEvent(std::u16string_view source, std::uint16_t type,
                                  std::u16string_view text) {
    std::lock_guard lock(mutex);
    events.push_back({std::u16string(source), type, std::u16string(text)});
}

std::vector<RecordedEvent> CMemoryEventSink::Events() const {
    std::lock_guard lock(mutex);
    // The copy is made before the lock is released, so later writes do not change a list already
    // handed out.
    return events;
}

std::vector<std::u16string> CMemoryEventSink::Texts() const {
    std::lock_guard lock(mutex);
    std::vector<std::u16string> texts;
    texts.reserve(events.size());
    for (const auto& event : events) texts.push_back(event.text);
    return texts;
}

}  // namespace korvane::test
