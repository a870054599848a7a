// SPDX-License-Identifier: MIT
#include "service/answer_limiter.h"

#include <algorithm>

namespace korvane {

// Decides whether a search is answered, from the answers of the last period over all ports and a
// per-port time that each answer moves one period ahead.
bool CAnswerLimiter::MayAnswer(std::uint16_t port, TimePoint now) {
    while (!recentAnswers.empty() && now - recentAnswers.front() >= kPeriod) {
        recentAnswers.pop_front();
    }
    std::erase_if(answeredPorts, [&](const auto& entry) { return entry.second <= now; });
    if (recentAnswers.size() >= kMostAnswers || !portsThisTake.insert(port).second) return false;
    const auto spent = answeredPorts.find(port);
    const auto from = spent == answeredPorts.end() ? now : spent->second;
    // With a burst of 3, leads of 0, 1000 and 2000 ms pass; 3000 ms is refused.
    if (from - now > (kPortBurst - 1) * kPeriod) return false;
    recentAnswers.push_back(now);
    answeredPorts[port] = from + kPeriod;
    return true;
}

}  // namespace korvane
