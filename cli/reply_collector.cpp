// SPDX-License-Identifier: MIT
#include "cli/reply_collector.h"

#include "base/address_text.h"

namespace korvane::cli {

void CReplyCollector::MarkRequest() {
    std::lock_guard lock(mutex);
    start = clock.Now();
}

void CReplyCollector::OnReply(const DiscoveryPacket& packet, const ReplyRoute& route) {
    Add(packet, {route.address, route.via});
}

bool CReplyCollector::Source::SameAs(const Source& other) const {
    // A device that answers once on each of the manager's interfaces answers from one address.
    if (via != other.via) return false;
    return address == 0 || other.address == 0 || address == other.address;
}

std::string CReplyCollector::Source::Text() const {
    const std::string from = address == 0 ? "an unknown address" : FormatIpv4(address);
    return via.empty() ? from : from + " via " + via;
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
        if (withVia) devices.back().via = sources[row].via;
    }
    return devices;
}

std::size_t CReplyCollector::Dropped() {
    std::lock_guard lock(mutex);
    return dropped;
}

std::vector<std::string> CReplyCollector::SecondSourceWarnings() {
    std::lock_guard lock(mutex);
    // A hostile segment must not turn into pages of warnings.
    constexpr std::size_t kMostLines = 16;
    std::vector<std::string> warnings;
    for (std::size_t i = 0; i < seconds.size() && i < kMostLines; ++i) {
        const auto& [row, second] = seconds[i];
        warnings.push_back("warning: " + Printable(ShownDevice(roster[row]).mac) +
                           " answered from " + sources[row].Text() + " and " + second.Text() +
                           "; listed as the first");
    }
    if (seconds.size() > kMostLines) {
        warnings.push_back("warning: " + std::to_string(seconds.size() - kMostLines) +
                           " more MAC texts answered from two addresses each");
    }
    return warnings;
}

void CReplyCollector::Add(const DiscoveryPacket& packet, Source source) {
    const auto arrival = clock.Now();
    std::lock_guard lock(mutex);
    // Replies still queued once the limit is reached are not listed.
    if (limit != 0 && roster.Size() >= limit) return;
    switch (roster.Add(packet)) {
        case CDeviceRoster::Added::Listed: {
            const int row = roster.FindRow(ListedDeviceOf(packet).mac);
            if (row < 0) return;
            const auto r = static_cast<std::size_t>(row);
            if (hasSecond[r] || sources[r].SameAs(source)) return;
            hasSecond[r] = true;
            seconds.emplace_back(r, std::move(source));
            return;
        }
        case CDeviceRoster::Added::Full:
            ++dropped;
            return;
        case CDeviceRoster::Added::New:
            break;
    }
    elapsed.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(arrival - start));
    sources.push_back(std::move(source));
    hasSecond.push_back(false);
    if (stream != nullptr) {
        FoundDevice shown = ShownDevice(roster[roster.Size() - 1], elapsed.back());
        if (withVia) shown.via = sources.back().via;
        const std::string line = JsonLine(shown);
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fflush(stream);
    }
    if (limit != 0 && roster.Size() == limit) clock.Wake();
}

}  // namespace korvane::cli
