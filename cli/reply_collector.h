// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "cli/output.h"
#include "manager/device_roster.h"
#include "platform/sleeper.h"
#include "protocol/discovery_packet.h"

namespace korvane::cli {

// What a search lists, by the window's rule (the roster), with the time each device took to
// answer. Filled on the endpoint's receive thread, read on the command's.
class CReplyCollector {
public:
    // `limit` 0: no limit. `stream`: where each device goes as one JSON line when it answers.
    // `sleeper`: woken once `limit` devices are listed; may be null when `limit` is 0.
    // `withVia`: relays are asked, so every row tells where it came from.
    CReplyCollector(platform::ISleeper* sleeper, std::size_t limit, std::FILE* stream,
                    bool withVia = false)
        : sleeper(sleeper), limit(limit), stream(stream), withVia(withVia) {}

    // Elapsed times count from the request, not from the bind.
    void MarkRequest();

    // An endpoint's reply handler, with the collector as its context.
    static void OnReply(void* context, const DiscoveryPacket& packet);
    // A reply a relay forwarded; with any of these every row says where it came from.
    void OnRelayedReply(const DiscoveryPacket& packet, const std::string& via);
    // The count asked for is listed.
    bool Complete();

    std::vector<FoundDevice> Devices();
    // Replies with a new MAC text that found the list full.
    std::size_t Dropped();

private:
    using Clock = std::chrono::steady_clock;

    void Add(const DiscoveryPacket& packet, const std::string& via = {});

    platform::ISleeper* const sleeper;
    const std::size_t limit;
    std::FILE* const stream;
    const bool withVia;
    std::mutex mutex;
    Clock::time_point start = Clock::now();
    CDeviceRoster roster;
    std::vector<std::chrono::milliseconds> elapsed;  // by the roster's row
    std::vector<std::string> vias;                   // by the roster's row; "": local
    std::size_t dropped = 0;
};

}  // namespace korvane::cli
