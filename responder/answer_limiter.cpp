// SPDX-License-Identifier: MIT
#include "responder/answer_limiter.h"

#include <algorithm>
#include <vector>

namespace korvane {
namespace {

// Held back once more than this is in hand of what a period earns.
constexpr auto kHandLimit = (CAnswerLimiter::kPortBurst - 1) * CAnswerLimiter::kPeriod;

}  // namespace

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

CAnswerLimiter::Verdict CAnswerLimiter::Judge(std::uint32_t address, std::uint16_t port,
                                              TimePoint now) {
    while (!recentAnswers.empty() && now - recentAnswers.front().at >= kPeriod) {
        recentAnswers.pop_front();
    }
    std::erase_if(answeredRequesters, [&](const auto& entry) { return entry.second <= now; });
    const Source source{address, port};
    if (recentAnswers.size() >= kMostAnswers) return Verdict::Crowded;
    if (!requestersThisTake.insert(source).second) return Verdict::AnsweredThisTake;
    const auto inHand = static_cast<std::size_t>(
        std::count_if(recentAnswers.begin(), recentAnswers.end(),
                      [&](const Answer& answer) { return answer.address == address; }));
    if (inHand >= AddressShare(address)) return Verdict::Crowded;
    const auto spent = answeredRequesters.find(source);
    const auto from = spent == answeredRequesters.end() ? now : spent->second;
    if (from - now > kHandLimit) return Verdict::Spent;
    recentAnswers.push_back({now, address});
    answeredRequesters[source] = from + kPeriod;
    return Verdict::Answer;
}

bool CAnswerLimiter::MayAnswer(std::uint32_t address, std::uint16_t port, TimePoint now) {
    return Judge(address, port, now) == Verdict::Answer;
}

bool CAnswerLimiter::AnswerOrHold(const Requester& requester, TimePoint now) {
    const Verdict verdict = Judge(requester.address, requester.port, now);
    if (verdict != Verdict::Spent) return verdict == Verdict::Answer;
    const auto same = std::find_if(held.begin(), held.end(), [&](const Requester& other) {
        return other.address == requester.address && other.port == requester.port;
    });
    if (same != held.end()) {
        *same = requester;
    } else if (held.size() < kMostHeld) {
        held.push_back(requester);
    }
    return false;
}

std::vector<Requester> CAnswerLimiter::TakeDue(TimePoint now) {
    std::vector<Requester> due;
    std::erase_if(held, [&](const Requester& requester) {
        const Verdict verdict = Judge(requester.address, requester.port, now);
        if (verdict == Verdict::Answer) due.push_back(requester);
        // Answered in this take already: that answer came after this search too.
        return verdict == Verdict::Answer || verdict == Verdict::AnsweredThisTake;
    });
    return due;
}

std::optional<CAnswerLimiter::TimePoint> CAnswerLimiter::NextDue(TimePoint now) const {
    if (held.empty()) return std::nullopt;
    std::optional<TimePoint> earliest;
    for (const Requester& requester : held) {
        const auto spent = answeredRequesters.find({requester.address, requester.port});
        const TimePoint refilled =
            spent == answeredRequesters.end() ? now : spent->second - kHandLimit;
        if (!earliest || refilled < *earliest) earliest = refilled;
    }
    // Earned back but crowded out: room comes when the period's oldest answer leaves it.
    if (*earliest <= now && !recentAnswers.empty()) return recentAnswers.front().at + kPeriod;
    return std::max(*earliest, now);
}

void CAnswerLimiter::Answered(const Requester& requester, TimePoint now) {
    std::erase_if(searchers,
                  [&](const auto& entry) { return now - entry.second >= kSearcherMemory; });
    searchers[{requester.port, requester.arrival}] = now;
    std::map<std::uint16_t, TimePoint> latestByPort;
    for (const auto& [source, at] : searchers) {
        TimePoint& latest = latestByPort[source.first];
        latest = std::max(latest, at);
    }
    if (latestByPort.size() <= kMostSearcherPorts) return;
    const auto oldest = std::min_element(
        latestByPort.begin(), latestByPort.end(),
        [](const auto& a, const auto& b) { return a.second < b.second; });
    const std::uint16_t given = oldest->first;
    std::erase_if(searchers, [&](const auto& entry) { return entry.first.first == given; });
}

std::vector<NoticeDestination> CAnswerLimiter::NoticeDestinations(const Requester& requester,
                                                                  TimePoint now) const {
    std::vector<NoticeDestination> destinations;
    // An unknown interface (0) sends out of every one, which covers the others.
    const auto add = [&](std::uint16_t port, std::uint32_t arrival) {
        if (port == 0) return;
        auto same = std::find_if(destinations.begin(), destinations.end(),
                                 [&](const NoticeDestination& d) { return d.port == port; });
        if (same == destinations.end()) {
            destinations.push_back({port, arrival == 0 ? std::vector<std::uint32_t>{}
                                                       : std::vector<std::uint32_t>{arrival}});
            return;
        }
        std::vector<std::uint32_t>& interfaces = same->interfaces;
        if (interfaces.empty()) return;
        if (arrival == 0) {
            interfaces.clear();
        } else if (std::find(interfaces.begin(), interfaces.end(), arrival) == interfaces.end()) {
            interfaces.push_back(arrival);
        }
    };
    add(requester.port, requester.arrival);
    for (const auto& [source, at] : searchers) {
        if (now - at < kSearcherMemory) add(source.first, source.second);
    }
    return destinations;
}

}  // namespace korvane
