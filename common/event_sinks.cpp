// SPDX-License-Identifier: MIT
#include "common/event_sinks.h"

#include "common/utf.h"

namespace korvane {

// Records events in memory or copies them to a stream on their way to another sink. The memory
// sink guards its list with one mutex and returns copies, so readers never hold a reference into
// it.
void CMemoryEventSink::WriteEvent(std::u16string_view source, std::uint16_t type,
                                  std::u16string_view text) {
    std::lock_guard lock(mutex);
    events.push_back({std::u16string(source), type, std::u16string(text)});
}

std::vector<RecordedEvent> CMemoryEventSink::Events() const {
    std::lock_guard lock(mutex);
    return events;
}

std::vector<std::u16string> CMemoryEventSink::Texts() const {
    std::lock_guard lock(mutex);
    std::vector<std::u16string> texts;
    texts.reserve(events.size());
    for (const auto& event : events) texts.push_back(event.text);
    return texts;
}

void CTeeEventSink::WriteEvent(std::u16string_view source, std::uint16_t type,
                               std::u16string_view text) {
    // The wrapped sink gets the event first, before the stream is touched.
    first.WriteEvent(source, type, text);
    const std::string line = Utf16ToUtf8(source) + ": " + Utf16ToUtf8(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    // Flushed per event, so the line is not left in the buffer if the process ends abruptly.
    std::fflush(stream);
}

}  // namespace korvane
