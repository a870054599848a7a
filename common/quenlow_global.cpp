// SPDX-License-Identifier: MIT
#include "common/quenlow_global.h"

#include <mutex>
#include <new>
#include <string_view>

#include "base/utf.h"
#include "platform/text_codec.h"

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
constexpr char16_t kToUtf8Crash[] =
    u"CQuenlowGlobal::ConvertUnicodeToUTF8(const CStringW& unicode) crash";
constexpr char16_t kToUnicodeCrash[] =
    u"CQuenlowGlobal::ConvertUTF8ToUnicode(const CStringA& utf8) crash";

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

std::string CQuenlowGlobal::ConvertUnicodeToUTF8(const std::u16string& unicode) {
    try {
        const std::u16string_view text(unicode.c_str());  // up to the first NUL unit
        return Utf16ToUtf8(text);
    } catch (const std::bad_alloc&) {
        EventReport(kToUtf8Crash, kEventInformation);
        return {};
    }
}

std::u16string CQuenlowGlobal::ConvertUTF8ToUnicode(const std::string& utf8) {
    try {
        std::u16string converted = Utf8ToUtf16(utf8);
        // The view ends at the first NUL or, without one, at the full length: the bytes "ab", NUL,
        // "c" convert to four units and are cut to two.
        converted.resize(std::u16string_view(converted.c_str()).size());
        return converted;
    } catch (const std::bad_alloc&) {
        EventReport(kToUnicodeCrash, kEventInformation);
        return {};
    }
}

std::u16string ConvertAnsiToUnicode(const char* text) {
    if (text == nullptr || *text == '\0') return {};
    return platform::AnsiToWide(text);
}

std::string ConvertUnicodeToAnsi(const char16_t* text) {
    if (text == nullptr || *text == u'\0') return {};
    return platform::WideToAnsi(text);
}

}  // namespace korvane
