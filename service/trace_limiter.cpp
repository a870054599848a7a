// SPDX-License-Identifier: MIT
#include "service/trace_limiter.h"

#include "common/quenlow_global.h"

namespace korvane {

std::optional<std::size_t> CTraceLimiter::Admit(Kind kind, TimePoint now) {
    State& state = kinds[static_cast<std::size_t>(kind)];
    if (state.lastWritten && now - *state.lastWritten < kPeriod) {
        ++state.heldBack;
        return std::nullopt;
    }
    state.lastWritten = now;
    const std::size_t held = state.heldBack;
    state.heldBack = 0;
    return held;
}

void CTraceLimiter::Report(Kind kind, const std::u16string& text, TimePoint now) {
    const auto held = Admit(kind, now);
    if (!held) return;
    const std::u16string line = WithHeldBack(text, *held);
    CQuenlowGlobal::EventReport(line.c_str(), kEventInformation);
}

std::u16string CTraceLimiter::WithHeldBack(const std::u16string& text, std::size_t heldBack) {
    if (heldBack == 0) return text;
    return text + u" (" + CQuenlowGlobal::ConvertUTF8ToUnicode(std::to_string(heldBack)) +
           u" more held back)";
}

}  // namespace korvane
