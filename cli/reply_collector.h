// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/output.h"
#include "manager/device_roster.h"
#include "manager/manager_session.h"
#include "platform/sleeper.h"
#include "protocol/discovery_packet.h"

namespace korvane::cli {

// What a search lists, by the window's rule (the roster), with the time each device took to
// answer. Filled on the session's receive thread, read on the command's.
class CReplyCollector final : public IManagerListener {
public:
    // `clock`: what the elapsed times are read from, woken once `limit` devices are listed.
    // `limit` 0: no limit. `stream`: where each device goes as one JSON line when it answers.
    // `withVia`: relays are asked, so every row tells where it came from.
    CReplyCollector(platform::ISleeper& clock, std::size_t limit, std::FILE* stream,
                    bool withVia = false)
        : clock(clock), limit(limit), stream(stream), withVia(withVia), start(clock.Now()) {}

    // Elapsed times count from the request, not from the bind.
    void MarkRequest();

    // A reply, with where it came from.
    void OnReply(const DiscoveryPacket& packet, const ReplyRoute& route) override;
    // The count asked for is listed.
    bool Complete();

    std::vector<FoundDevice> Devices();
    // Replies with a new MAC text that found the list full.
    std::size_t Dropped();
    // One line for each MAC text that answered from a second address or through a second relay
    // ("0288ab000001 answered from 10.0.0.5 and 10.0.0.6; listed as the first"), in the order
    // the second came; a few at most.
    std::vector<std::string> SecondSourceWarnings();

private:
    // Where a reply came from.
    struct Source {
        std::uint32_t address = 0;  // 0: unknown
        std::string via;            // "": the local segment
        bool SameAs(const Source& other) const;
        std::string Text() const;
    };

    void Add(const DiscoveryPacket& packet, Source source);

    platform::ISleeper& clock;
    const std::size_t limit;
    std::FILE* const stream;
    const bool withVia;
    std::mutex mutex;
    platform::ISleeper::TimePoint start;
    CDeviceRoster roster;
    std::vector<std::chrono::milliseconds> elapsed;  // by the roster's row
    std::vector<Source> sources;                     // by the roster's row: its first
    std::vector<std::pair<std::size_t, Source>> seconds;  // a row's first other source
    std::vector<bool> hasSecond;                     // by the roster's row
    std::size_t dropped = 0;
};

}  // namespace korvane::cli
