// SPDX-License-Identifier: MIT
#pragma once
// Address changes in flight, as the manager's session hears of them: the notice from each
// device's new address, then its answers to the searches that verify it.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "manager/found_device.h"
#include "manager/manager_session.h"
#include "platform/sleeper.h"
#include "protocol/discovery_packet.h"

namespace korvane {

// What the device must answer with once it took the change, but for the DNS servers, which are
// not compared: a device reports what its resolver holds, which need not be the text it was
// sent (it takes two servers at most, and other software on the device writes the resolver too).
struct ExpectedSettings : Ipv4Settings {
    std::string mac;

    bool MatchedBy(const FoundDevice& d) const;
};

// Filled on the session's receive thread, read on the front end's.
class CChangeTracker final : public IManagerListener {
public:
    struct State {
        std::optional<long long> appliedAfter, verifiedAfter;  // ms from its request
        // The device's last since its first request, whatever it said, and when (ms from the
        // request; none when it came before the request was sent again).
        std::optional<FoundDevice> lastAnswer;
        std::optional<long long> lastAnswerAfter;
        // From the new address sooner after the request than `earliestNotice`: an earlier
        // request's or a re-application's, not counted.
        int earlyNotices = 0;
        // Told that the change will not be carried out: "by device: ...", "by relay ...: ...".
        // It ends the change's wait.
        std::optional<std::string> refused;
        std::optional<long long> refusedAfter;
    };

    // `verify`: a change is done once the device answers with its new settings, not at its
    // notice; the answer counts whether or not the notice came. The sleeper is woken once
    // every change tracked is done.
    // A notice, or an answer with the new settings without one, sooner than `earliestNotice`
    // after its request cannot be of it (a device pauses kAddressPause after applying the
    // address before it sends its notice).
    CChangeTracker(platform::ISleeper& sleeper, bool verify,
                   std::chrono::milliseconds earliestNotice = std::chrono::milliseconds(0))
        : sleeper(sleeper), verify(verify), earliestNotice(earliestNotice) {}

    // Every change before the endpoint opens; the index names it from then on.
    std::size_t Track(ExpectedSettings expected, std::uint32_t newIp);
    // Its request left (again): the notice counts from now on, and its times.
    void MarkSent(std::size_t index);

    // The notice names no device; the one just changed sends it from its new address (which a
    // relay's envelope carries).
    void OnNotice(const ReplyRoute& route) override;
    // A device's answer, wherever it came from.
    void OnReply(const DiscoveryPacket& reply, const ReplyRoute& route) override;
    // A refusal of a change sent and not yet done; the first one tells.
    void OnRefusal(const ChangeRefusal& refusal) override;

    State Now(std::size_t index);
    // Notices from no address that a change in flight moves to.
    int OtherNotices();
    // Whether a search could now verify a change: one is sent, neither refused nor verified, and its
    // notice came or kAddressPause passed since its request (the notice may be lost; before
    // then no device has its new settings).
    bool AwaitsVerification();
    // The clock its times are read from.
    platform::ISleeper& Clock() { return sleeper; }

private:
    struct Change {
        ExpectedSettings expected;
        std::uint32_t newIp = 0;
        std::optional<platform::ISleeper::TimePoint> sentAt;
        State state;
    };

    void Add(const FoundDevice& d);
    long long Since(const Change& change) const;
    bool Done(const Change& change) const;
    void WakeWhenAllDone();

    platform::ISleeper& sleeper;
    const bool verify;
    const std::chrono::milliseconds earliestNotice;
    std::mutex mutex;
    std::vector<Change> changes;
    std::unordered_map<std::string, std::size_t> byMac;
    int otherNotices = 0;
};

}  // namespace korvane
