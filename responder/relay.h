// SPDX-License-Identifier: MIT
#pragma once
// The relay on a device segment: it broadcasts there what an allowed manager sends it in an
// envelope and forwards the devices' answers back. Searches leave from one port shared by every
// manager asking at the time, so that no manager can spend the devices' answers to the relay;
// a change leaves from a port of its own for that manager, whose notice goes back to it only.
// A device's notice that names it (command 6) reaches the search port too, as that of a recent
// searcher, and goes to every manager searching through the relay.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/address_text.h"
#include "base/keyed_hash.h"
#include "base/outcome.h"
#include "platform/datagram_socket.h"
#include "platform/sleeper.h"
#include "protocol/relay_envelope.h"
#include "responder/trace_limiter.h"

namespace korvane {

struct RelayLimits {
    // Managers served at once (a window each).
    std::size_t managers = 32;
    // Of them, held by one source address: its oldest gives way to its newest.
    std::size_t sessionsPerAddress = 4;
    // Forwarded to a manager for one request; a segment of 3,000 devices fits.
    std::size_t bytesPerRequest = 512 * 1024;
    // Envelopes with a valid cookie taken per second from one address and port; one address
    // in all takes sessionsPerAddress times as many.
    int requestsPerSecond = 10;
    // Envelopes without a valid cookie answered per second, per source address and in all:
    // forged ones spend these, never a proven manager's.
    int unprovenPerSecond = 4;
    int unprovenInAll = 1000;
    // A search is broadcast at most this often; one that arrives sooner joins the last one.
    // The devices answer one address and port about once a second.
    std::chrono::milliseconds searchEvery{1000};
    // A manager's window closes this long after its last request or keep-alive...
    std::chrono::milliseconds idle{10000};
    // ...and this long after its request at the latest.
    std::chrono::milliseconds longest{3600 * 1000};
    // How long a cookie is good for: its time slot and the one after it.
    std::chrono::milliseconds cookieSlot{30000};
};

struct RelayOptions {
    std::vector<Ipv4Block> allow;         // who may search through the relay
    std::vector<Ipv4Block> allowChanges;  // who may also change a device; none by default
    std::uint16_t port = kRelayPort;
    std::vector<std::uint32_t> interfaces;  // indexes; none: every broadcast interface
    RelayLimits limits;
};

// What the relay did, for --verbose and the tests.
struct RelayCounters {
    std::size_t relayed = 0;      // requests broadcast on the segment
    std::size_t joined = 0;       // searches that joined a broadcast made just before
    std::size_t cookiesSent = 0;  // answers to envelopes without a valid cookie
    std::size_t ignored = 0;      // not an envelope, a source outside --allow, a kind it takes not
    std::size_t unproven = 0;     // without a valid cookie and over their budget, or owed nothing
    std::size_t rateLimited = 0;  // over a proven source's envelopes per second
    std::size_t changesRefused = 0;   // SetAddress from outside --allow-changes
    std::size_t managersRefused = 0;  // every manager slot was taken
    std::size_t replaced = 0;         // sessions given up for a newer one
    std::size_t refusalsSent = 0;     // Refused envelopes sent
    std::size_t forwarded = 0;        // device datagrams sent back to their manager
    std::size_t forwardDropped = 0;   // over the bytes of a request, or not a device answer
};

class CRelay {
public:
    using Trace = std::function<void(const std::string&)>;

    CRelay(platform::ISocketFactory& sockets, platform::ISleeper& sleeper, RelayOptions options,
           Trace trace = {});
    ~CRelay();
    CRelay(const CRelay&) = delete;
    CRelay& operator=(const CRelay&) = delete;

    // Binds the relay's port.
    Outcome Open();
    // Waits at most `wait` for an envelope (a few milliseconds while a window is open, so the
    // devices' answers move on at once), then handles everything pending and closes the
    // windows that are over.
    void RunOnce(std::chrono::milliseconds wait);

    // The cookie a source must repeat now. Tests use it to speak as an allowed manager.
    RelayCookie CookieFor(std::uint32_t address, std::uint16_t port);
    std::size_t OpenWindows() const { return sessions.size(); }
    const RelayCounters& Counters() const { return counters; }

private:
    using TimePoint = platform::ISleeper::TimePoint;
    using Endpoint = std::pair<std::uint32_t, std::uint16_t>;  // address, port

    // Envelopes counted per key and second, for at most `most` keys.
    template <class Key>
    class CSecondCounts {
    public:
        explicit CSecondCounts(std::size_t most) : most(most) {}
        // This one's number in its key's second (1 for the first); 0 when the key is new and
        // the table is full of keys heard within the last second.
        int Take(const Key& of, TimePoint now) {
            auto found = counts.find(of);
            if (found == counts.end()) {
                if (counts.size() >= most) {
                    std::erase_if(counts, [now](const auto& c) {
                        return now - c.second.second >= std::chrono::seconds(1);
                    });
                    if (counts.size() >= most) return 0;
                }
                found = counts.emplace(of, Count{now, 0}).first;
            }
            Count& count = found->second;
            if (now - count.second >= std::chrono::seconds(1)) count = Count{now, 0};
            if (count.taken < std::numeric_limits<int>::max()) ++count.taken;
            return count.taken;
        }

    private:
        struct Count {
            TimePoint second;
            int taken;
        };
        const std::size_t most;
        std::map<Key, Count> counts;
    };

    struct Session {
        // Its own port, for a SetAddress: the notice goes to the requester's port.
        std::unique_ptr<platform::IDatagramSocket> socket;
        std::uint32_t requestId = 0;
        bool searching = false;   // it searched: it gets the search answers
        std::uint64_t round = 0;  // the search broadcast it asked in or joined
        std::size_t bytesForwarded = 0;
        TimePoint opened{}, lastHeard{};
    };
    // A device's answer to a search, kept for the managers that join the search later.
    struct Answer {
        DiscoveryPacket packet;
        std::uint32_t address = 0;
        std::uint16_t port = 0;
        std::uint32_t interfaceIndex = 0;
    };
    // The last search broadcast, shared by every manager that asks within searchEvery.
    struct SearchRound {
        std::uint64_t number = 0;  // 0: none yet
        TimePoint at{};
        std::vector<Answer> answers;
    };

    void HandleEnvelope(const std::uint8_t* bytes, std::size_t size, std::uint32_t source,
                        std::uint16_t sourcePort);
    void AnswerUnproven(const RelayEnvelope& envelope, const Endpoint& source);
    bool TakeProven(const RelayEnvelope& envelope, const Endpoint& source);
    void HandleRequest(const RelayEnvelope& request, const Endpoint& manager, bool mayChange);
    Session* OpenSession(const RelayEnvelope& request, const Endpoint& manager);
    void GiveUp(std::map<Endpoint, Session>::iterator session, RelayRefusal reason,
                const std::string& why);
    bool Search(const RelayEnvelope& request, const Endpoint& manager, Session& session);
    bool Change(const RelayEnvelope& request, Session& session);
    void TakeAnswers(platform::IDatagramSocket& from,
                     const std::function<void(const Answer&)>& use);
    void Forward(const Answer& answer, const Endpoint& manager, Session& session);
    void CloseOverWindows();
    bool CookieValid(const RelayCookie& cookie, std::uint32_t address, std::uint16_t port);
    RelayCookie CookieAt(std::uint32_t address, std::uint16_t port, std::int64_t slot) const;
    std::int64_t SlotNow();
    void Reply(const RelayEnvelope& envelope, const Endpoint& manager);
    void Refuse(std::uint32_t requestId, RelayRefusal reason, const Endpoint& manager);
    std::unique_ptr<platform::IDatagramSocket> BroadcastSocket(const std::string& what);
    std::string InterfaceName(std::uint32_t index);
    // What the relay did not do, for -v: each kind at most once a second, so that no sequence
    // of envelopes writes more than a few lines a second.
    enum class Told : std::size_t { OverRate, ChangeRefused, Full, GivenUp, Joined, NotSent, NoSocket, Count };
    void Tell(Told kind, const std::string& line);

    platform::ISocketFactory& sockets;
    platform::ISleeper& sleeper;
    const RelayOptions options;
    const Trace trace;
    KeyedHashKey key{};
    std::unique_ptr<platform::IDatagramSocket> socket;
    // Every search leaves from this one port, so that the devices see one asker.
    std::unique_ptr<platform::IDatagramSocket> searchSocket;
    SearchRound round;
    std::map<Endpoint, Session> sessions;
    CSecondCounts<Endpoint> provenEndpoints;
    CSecondCounts<std::uint32_t> provenAddresses;
    CSecondCounts<std::uint32_t> unprovenAddresses;
    CSecondCounts<int> unprovenInAll;
    std::vector<platform::BroadcastInterface> knownInterfaces;
    RelayCounters counters;
    CHeldBackLines<static_cast<std::size_t>(Told::Count)> told;
};

}  // namespace korvane
