// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/event_sink.h"

namespace korvane::test {

// Keeps events in memory so that a test can read back what was written, either whole or as texts
// alone.
struct RecordedEvent {
    std::u16string source;
    std::uint16_t type = 0;
    std::u16string text;
};

// Keeps every event; readable from any thread.
class CMemoryEventSink final : public platform::IEventSink {
public:
    void WriteEvent(std::u16string_view source, std::uint16_t type,
                    std::u16string_view text) override;
    std::vector<RecordedEvent> Events() const;
    std::vector<std::u16string> Texts() const;

private:
    // Mutable because the const readers lock it too.
    mutable std::mutex mutex;
    std::vector<RecordedEvent> events;
};

}  // namespace korvane::test
