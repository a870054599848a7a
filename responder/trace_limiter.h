// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/sleeper.h"

namespace korvane {

// The device's traces that datagrams from outside cause, each kind written at most once a
// period, so that no flood, of one kind or of several in turn, writes more than a few lines a
// second. A line held back is counted; the next line of its kind that is written says how many
// were: "vaildMark (41 more held back)".
// Lines of `Kinds` kinds, each written at most once a period; the ones held back are counted.
template <std::size_t Kinds>
class CHeldBackLines {
public:
    using TimePoint = platform::ISleeper::TimePoint;
    static constexpr std::chrono::milliseconds kPeriod{1000};

    // Whether a line of `kind` is written at `now`: the number held back since the last one
    // written (0: none), which then counts as written; nullopt: held back and counted.
    std::optional<std::size_t> Admit(std::size_t kind, TimePoint now) {
        State& state = kinds.at(kind);
        if (state.lastWritten && now - *state.lastWritten < kPeriod) {
            ++state.heldBack;
            return std::nullopt;
        }
        state.lastWritten = now;
        const std::size_t held = state.heldBack;
        state.heldBack = 0;
        return held;
    }

private:
    struct State {
        std::optional<TimePoint> lastWritten;
        std::size_t heldBack = 0;
    };
    std::array<State, Kinds> kinds{};
};

// " (N more held back)", or nothing when N is 0.
std::string HeldBackText(std::size_t heldBack);

class CTraceLimiter {
public:
    using TimePoint = platform::ISleeper::TimePoint;

    enum class Kind : std::size_t {
        Valid,      // "vaildMark": a datagram that passed the magic test
        Search,     // "UdpBCQuestIP" with the netIds text and "sendtoAll": one answer's lines
        Malformed,  // a SetAddress for this device with texts that must never be applied
        Refused,    // a SetAddress the device's policy refuses
        TooMany,    // a SetAddress for which no room is left in the queue
        Count,
    };

    // Whether a line of `kind` is written at `now`: the number held back since the last one
    // written (0: none), which then counts as written; nullopt: held back and counted.
    std::optional<std::size_t> Admit(Kind kind, TimePoint now);
    // Reports `text`, with the count held back before it, when `kind` is admitted at `now`.
    void Report(Kind kind, const std::u16string& text, TimePoint now);
    // `text` followed by " (N more held back)" when N is not 0.
    static std::u16string WithHeldBack(const std::u16string& text, std::size_t heldBack);

private:
    CHeldBackLines<static_cast<std::size_t>(Kind::Count)> lines;
};

}  // namespace korvane
