// SPDX-License-Identifier: MIT
#include "common/quenlow_global.h"

#include <mutex>
#include <new>
#include <string>
#include <string_view>

namespace korvane {
namespace {

// Passes events to a replaceable sink, dropping a text equal to the one before, and converts text
// between UTF-16, UTF-8 and the ANSI code page. Sink, last text and crash flag form one state
// behind one mutex. The two UTF-8 conversions turn running out of memory into an event and an
// empty result; the ANSI ones let the exception through.
struct EventState {
    std::mutex mutex;
    platform::IEventSink* sink = nullptr;
    std::u16string lastEventMessage;
    bool reportingCrash = false;
};

EventState& State() {
    static EventState state;
    return state;
}

constexpr char16_t kEventReportCrash[] =
    u"CQuenlowGlobal::EventReport(LPCWSTR pchrMsg, WORD eventType) crash";

}  // namespace

void CQuenlowGlobal::SetEventSink(platform::IEventSink* sink) {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    state.sink = sink;
    state.lastEventMessage.clear();
}

void CQuenlowGlobal::EventReport(const char16_t* pchrMsg, std::uint16_t eventType) {
    if (pchrMsg == nullptr) return;
    auto& state = State();
    bool crashed = false;
    {
        std::lock_guard lock(state.mutex);
        try {
            const std::u16string_view text(pchrMsg);
            // Only the text counts, not `eventType`, and only the last one: A, A, B, A is written
            // as A, B, A.
            if (text == state.lastEventMessage) return;
            // Counts as the last text even when the sink then fails to keep it.
            state.lastEventMessage.assign(text);
            if (state.sink != nullptr) {
                state.sink->WriteEvent(kEventSource, eventType, text);
            }
        } catch (const std::bad_alloc&) {
            // One level only: a crash report that itself runs out of memory ends here.
            crashed = !state.reportingCrash;
            state.reportingCrash = true;
        }
    }
    // The nested report waits until the block above has released the mutex, which a thread may not
    // lock twice. If it also runs out of memory, it finds `reportingCrash` set and returns without
    // nesting further; the flag is then cleared for later failures.
    if (crashed) {
        EventReport(kEventReportCrash, kEventInformation);
        std::lock_guard lock(state.mutex);
        state.reportingCrash = false;
    }
}

}  // namespace korvane
