// SPDX-License-Identifier: MIT
#include "cli/change_tracker.h"

#include <algorithm>

#include "manager/device_roster.h"
#include "netconfig/static_address.h"

namespace korvane::cli {

bool ExpectedSettings::MatchedBy(const FoundDevice& d) const {
    return d.mac == mac && d.ip == ip && d.mask == mask && GatewayOrNone(d.gateway) == gateway;
}

// Call this for each change before replies can arrive. A MAC already in the map keeps its first
// index, since emplace does not overwrite, so replies from that MAC go to the first change.
std::size_t CChangeTracker::Track(ExpectedSettings expected, std::uint32_t newIp) {
    std::lock_guard lock(mutex);
    // This must precede the push: the size is still the new change's index, and `expected.mac` has
    // not been moved from yet.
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

void CChangeTracker::OnNotice(std::uint32_t source) {
    std::lock_guard lock(mutex);
    // Changes already applied are passed over, so a second notice from the same address cannot
    // move the first one's time.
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
    // The bound itself counts: with 2000 ms, a notice at 1999 ms is early and one at 2000 ms is
    // accepted. An early one leaves the change open for a later notice.
    if (sleeper.Now() - *change->sentAt < earliestNotice) {
        ++change->state.earlyNotices;
        return;
    }
    change->state.appliedAfter = Since(*change);
    WakeWhenAllDone();
}

void CChangeTracker::OnReply(void* context, const DiscoveryPacket& packet) {
    static_cast<CChangeTracker*>(context)->Add(ShownDevice(ListedDeviceOf(packet)));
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
        return c.sentAt && !c.state.verifiedAfter &&
               (c.state.appliedAfter || now - *c.sentAt >= kAddressPause);
    });
}

void CChangeTracker::Add(const FoundDevice& d) {
    std::lock_guard lock(mutex);
    const auto found = byMac.find(d.mac);
    if (found == byMac.end()) return;
    Change& change = changes[found->second];
    if (!change.sentAt || change.state.verifiedAfter) return;
    change.state.lastAnswer = d;
    change.state.lastAnswerAfter = Since(change);
    if (!change.expected.MatchedBy(d)) return;
    // Without its notice, only as late as the notice could have come.
    if (!change.state.appliedAfter && sleeper.Now() - *change.sentAt < earliestNotice) return;
    change.state.verifiedAfter = Since(change);
    WakeWhenAllDone();
}

// Needs `sentAt` to be set; both callers ensure it, as a change is applied only after it was sent.
// The private helpers take no lock because their callers hold the mutex, which is not recursive.
long long CChangeTracker::Since(const Change& change) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(sleeper.Now() - *change.sentAt)
        .count();
}

bool CChangeTracker::Done(const Change& change) const {
    return verify ? change.state.verifiedAfter.has_value() : change.state.appliedAfter.has_value();
}

void CChangeTracker::WakeWhenAllDone() {
    // A change not yet sent also holds the wake back, since it has neither time.
    if (std::all_of(changes.begin(), changes.end(), [&](const Change& c) { return Done(c); })) {
        sleeper.Wake();
    }
}

std::unique_ptr<CRelayClient> AttachRelays(CManagerEndpoint& endpoint,
                                           const std::vector<RelayTarget>& relays,
                                           CChangeTracker& tracker,
                                           CReplyCollector* collector) {
    if (relays.empty()) return nullptr;
    auto client = std::make_unique<CRelayClient>(
        endpoint, tracker.Clock(), relays,
        [&tracker, collector](const DiscoveryPacket& packet, std::uint32_t device,
                              const std::string& via) {
            const std::int32_t command = packet.CommandValue();
            if (command == static_cast<std::int32_t>(Command::AddressApplied)) {
                tracker.OnNotice(device);
            } else if (command == static_cast<std::int32_t>(Command::SearchReply)) {
                CChangeTracker::OnReply(&tracker, packet);
                if (collector != nullptr) collector->OnRelayedReply(packet, via);
            }
        });
    client->Attach();
    return client;
}

}  // namespace korvane::cli
