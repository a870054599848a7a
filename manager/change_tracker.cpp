// SPDX-License-Identifier: MIT
#include "manager/change_tracker.h"

#include <algorithm>

#include "base/ipv4_settings.h"
#include "manager/device_roster.h"
#include "netconfig/static_address.h"

namespace korvane {

bool ExpectedSettings::MatchedBy(const FoundDevice& d) const {
    return d.mac == mac && d.ip == ip && d.mask == mask && GatewayOrNone(d.gateway) == gateway;
}

std::size_t CChangeTracker::Track(ExpectedSettings expected, std::uint32_t newIp) {
    std::lock_guard lock(mutex);
    byMac.emplace(expected.mac, changes.size());
    changes.push_back({std::move(expected), newIp, std::nullopt, {}});
    return changes.size() - 1;
}

void CChangeTracker::MarkSent(std::size_t index) {
    std::lock_guard lock(mutex);
    changes[index].sentAt = sleeper.Now();
    // An answer before this request was not to it.
    changes[index].state.lastAnswerAfter.reset();
}

void CChangeTracker::OnNotice(const ReplyRoute& route) {
    const std::uint32_t source = route.address;
    std::lock_guard lock(mutex);
    const auto change = std::find_if(changes.begin(), changes.end(), [&](const Change& c) {
        return c.sentAt && c.newIp == source && !c.state.appliedAfter;
    });
    if (change == changes.end()) {
        const bool repeated = std::any_of(changes.begin(), changes.end(), [&](const Change& c) {
            return c.sentAt && c.newIp == source;
        });
        if (!repeated) ++otherNotices;
        return;
    }
    if (sleeper.Now() - *change->sentAt < earliestNotice) {
        ++change->state.earlyNotices;
        return;
    }
    change->state.appliedAfter = Since(*change);
    WakeWhenAllDone();
}

void CChangeTracker::OnReply(const DiscoveryPacket& reply, const ReplyRoute&) {
    Add(ShownDevice(ListedDeviceOf(reply)));
}

void CChangeTracker::OnRefusal(const ChangeRefusal& refusal) {
    std::lock_guard lock(mutex);
    const auto found = byMac.find(refusal.mac);
    if (found == byMac.end()) return;
    Change& change = changes[found->second];
    if (!change.sentAt || change.state.refused || change.state.appliedAfter ||
        change.state.verifiedAfter) {
        return;
    }
    change.state.refused = refusal.reason;
    change.state.refusedAfter = Since(change);
    WakeWhenAllDone();
}

CChangeTracker::State CChangeTracker::Now(std::size_t index) {
    std::lock_guard lock(mutex);
    return changes[index].state;
}

int CChangeTracker::OtherNotices() {
    std::lock_guard lock(mutex);
    return otherNotices;
}

bool CChangeTracker::AwaitsVerification() {
    std::lock_guard lock(mutex);
    const auto now = sleeper.Now();
    return std::any_of(changes.begin(), changes.end(), [&](const Change& c) {
        return c.sentAt && !c.state.verifiedAfter && !c.state.refused &&
               (c.state.appliedAfter || now - *c.sentAt >= kAddressPause);
    });
}

void CChangeTracker::Add(const FoundDevice& d) {
    std::lock_guard lock(mutex);
    const auto found = byMac.find(d.mac);
    if (found == byMac.end()) return;
    Change& change = changes[found->second];
    if (!change.sentAt || change.state.verifiedAfter || change.state.refused) return;
    change.state.lastAnswer = d;
    change.state.lastAnswerAfter = Since(change);
    if (!change.expected.MatchedBy(d)) return;
    // Without its notice, only as late as the notice could have come.
    if (!change.state.appliedAfter && sleeper.Now() - *change.sentAt < earliestNotice) return;
    change.state.verifiedAfter = Since(change);
    WakeWhenAllDone();
}

long long CChangeTracker::Since(const Change& change) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(sleeper.Now() - *change.sentAt)
        .count();
}

bool CChangeTracker::Done(const Change& change) const {
    if (change.state.refused) return true;
    return verify ? change.state.verifiedAfter.has_value() : change.state.appliedAfter.has_value();
}

void CChangeTracker::WakeWhenAllDone() {
    if (std::all_of(changes.begin(), changes.end(), [&](const Change& c) { return Done(c); })) {
        sleeper.Wake();
    }
}

}  // namespace korvane
