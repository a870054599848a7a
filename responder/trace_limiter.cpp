// SPDX-License-Identifier: MIT
#include "responder/trace_limiter.h"

#include "base/utf.h"
#include "common/quenlow_global.h"

namespace korvane {

std::string HeldBackText(std::size_t heldBack) {
    return heldBack == 0 ? std::string() : " (" + std::to_string(heldBack) + " more held back)";
}

std::optional<std::size_t> CTraceLimiter::Admit(Kind kind, TimePoint now) {
    return lines.Admit(static_cast<std::size_t>(kind), now);
}

void CTraceLimiter::Report(Kind kind, const std::u16string& text, TimePoint now) {
    const auto held = Admit(kind, now);
    if (!held) return;
    const std::u16string line = WithHeldBack(text, *held);
    CQuenlowGlobal::EventReport(line.c_str(), kEventInformation);
}

std::u16string CTraceLimiter::WithHeldBack(const std::u16string& text, std::size_t heldBack) {
    return text + Utf8ToUtf16(HeldBackText(heldBack));
}

}  // namespace korvane
