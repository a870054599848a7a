// SPDX-License-Identifier: MIT
#include "cli/reply_collector.h"

namespace korvane::cli {

// Gathers replies into the list a search shows. Both reply handlers lead to Add, which works under
// the mutex that the reading methods take too. MarkRequest belongs before the first reply, since
// Add measures from `start`. `elapsed` and `vias` gain one entry for each new row of the roster,
// so one index fits all three.
void CReplyCollector::MarkRequest() {
    std::lock_guard lock(mutex);
    start = Clock::now();
}

void CReplyCollector::OnReply(void* context, const DiscoveryPacket& packet) {
    static_cast<CReplyCollector*>(context)->Add(packet);
}

void CReplyCollector::OnRelayedReply(const DiscoveryPacket& packet, const std::string& via) {
    Add(packet, via);
}

bool CReplyCollector::Complete() {
    std::lock_guard lock(mutex);
    return limit != 0 && roster.Size() >= limit;
}

std::vector<FoundDevice> CReplyCollector::Devices() {
    std::lock_guard lock(mutex);
    std::vector<FoundDevice> devices;
    devices.reserve(roster.Size());
    for (std::size_t row = 0; row < roster.Size(); ++row) {
        devices.push_back(ShownDevice(roster[row], elapsed[row]));
        if (withVia) devices.back().via = vias[row];
    }
    return devices;
}

std::size_t CReplyCollector::Dropped() {
    std::lock_guard lock(mutex);
    return dropped;
}

void CReplyCollector::Add(const DiscoveryPacket& packet, const std::string& via) {
    // Taken before the lock, so that waiting for a reader does not lengthen the device's time.
    const auto arrival = Clock::now();
    std::lock_guard lock(mutex);
    // Replies still queued once the limit is reached are not listed.
    if (limit != 0 && roster.Size() >= limit) return;
    // A device already listed keeps its first time and relay; only a new row goes on.
    switch (roster.Add(packet)) {
        case CDeviceRoster::Added::Listed:
            return;
        case CDeviceRoster::Added::Full:
            ++dropped;
            return;
        case CDeviceRoster::Added::New:
            break;
    }
    elapsed.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(arrival - start));
    vias.push_back(via);
    if (stream != nullptr) {
        FoundDevice shown = ShownDevice(roster[roster.Size() - 1], elapsed.back());
        if (withVia) shown.via = via;
        const std::string line = JsonLine(shown);
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fflush(stream);
    }
    // True only once, as later replies return at the limit above.
    if (limit != 0 && roster.Size() == limit && sleeper != nullptr) sleeper->Wake();
}

}  // namespace korvane::cli
