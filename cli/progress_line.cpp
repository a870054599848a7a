// SPDX-License-Identifier: MIT
#include "cli/progress_line.h"

#include "base/display_width.h"

namespace korvane::cli {

void CProgressLine::Show(const std::string& text) {
    if (stream == nullptr) return;
    const auto now = clock.Now();
    if (drawnAt && (now - *drawnAt < kProgressRedraw || text == drawn)) return;
    drawnAt = now;
    drawn = text;
    const std::size_t width = DisplayWidth(text);
    // What is left of a longer line before is blanked.
    const std::string blank(shown > width ? shown - width : 0, ' ');
    std::fprintf(stream, "\r%s%s", text.c_str(), blank.c_str());
    if (!blank.empty()) std::fprintf(stream, "\r%s", text.c_str());
    std::fflush(stream);
    shown = width;
}

void CProgressLine::Clear() {
    drawnAt.reset();
    if (stream == nullptr || shown == 0) return;
    std::fprintf(stream, "\r%s\r", std::string(shown, ' ').c_str());
    std::fflush(stream);
    shown = 0;
}

std::string CProgressLine::Elapsed(platform::ISleeper::TimePoint start) {
    return std::to_string(
               std::chrono::duration_cast<std::chrono::seconds>(clock.Now() - start).count()) +
           " s";
}

}  // namespace korvane::cli
