// SPDX-License-Identifier: MIT
#pragma once
// A line on a terminal that tells how far a wait has come ("apply: 7 of 12 done, 14 s"),
// redrawn in place.

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/sleeper.h"

namespace korvane::cli {

class CProgressLine {
public:
    // `stream`: where the line goes, a terminal; null: nowhere.
    CProgressLine(std::FILE* stream, platform::ISleeper& clock) : stream(stream), clock(clock) {}
    ~CProgressLine() { Clear(); }
    CProgressLine(const CProgressLine&) = delete;
    CProgressLine& operator=(const CProgressLine&) = delete;

    // Drawn over the last, at most four times a second and only when it says something new: a
    // terminal is not a log.
    void Show(const std::string& text);
    // Erased, before any other line is printed; the next Show draws at once.
    void Clear();
    // "14 s" since `start`, in whole seconds.
    std::string Elapsed(platform::ISleeper::TimePoint start);

private:
    std::FILE* const stream;
    platform::ISleeper& clock;
    std::size_t shown = 0;  // the columns drawn
    std::string drawn;
    std::optional<platform::ISleeper::TimePoint> drawnAt;
};

inline constexpr std::chrono::milliseconds kProgressRedraw{250};

}  // namespace korvane::cli
