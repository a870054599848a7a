// SPDX-License-Identifier: MIT
#include "responder/answer_limiter.h"

#include <algorithm>
#include <vector>

namespace korvane {

std::size_t CAnswerLimiter::AddressShare(std::uint32_t address) const {
    std::vector<std::uint32_t> others;
    for (const Answer& answer : recentAnswers) {
        if (answer.address != address) others.push_back(answer.address);
    }
    std::sort(others.begin(), others.end());
    const auto count =
        static_cast<std::size_t>(std::unique(others.begin(), others.end()) - others.begin());
    // The two: this address's own part, and room for an address not answered yet.
    return std::max<std::size_t>(1, kMostAnswers / (count + 2));
}

bool CAnswerLimiter::MayAnswer(std::uint32_t address, std::uint16_t port, TimePoint now) {
    while (!recentAnswers.empty() && now - recentAnswers.front().at >= kPeriod) {
        recentAnswers.pop_front();
    }
    std::erase_if(answeredRequesters, [&](const auto& entry) { return entry.second <= now; });
    const Source source{address, port};
    if (recentAnswers.size() >= kMostAnswers || !requestersThisTake.insert(source).second) {
        return false;
    }
    const auto held = static_cast<std::size_t>(
        std::count_if(recentAnswers.begin(), recentAnswers.end(),
                      [&](const Answer& answer) { return answer.address == address; }));
    if (held >= AddressShare(address)) return false;
    const auto spent = answeredRequesters.find(source);
    const auto from = spent == answeredRequesters.end() ? now : spent->second;
    if (from - now > (kPortBurst - 1) * kPeriod) return false;
    recentAnswers.push_back({now, address});
    answeredRequesters[source] = from + kPeriod;
    return true;
}

}  // namespace korvane
