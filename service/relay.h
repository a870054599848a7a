// SPDX-License-Identifier: MIT
#pragma once
// The relay on a device segment: it broadcasts there what an allowed manager sends it in an
// envelope, from a port of its own for that manager, and forwards the devices' answers that
// reach that port back to that manager only.

#include <chrono>
#include <cstdint>
#include <functional>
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

namespace korvane {

struct RelayLimits {
    // Managers served at once: each holds one socket while its window is open.
    std::size_t managers = 32;
    // Forwarded to a manager for one request; a segment of 3,000 devices fits.
    std::size_t bytesPerRequest = 512 * 1024;
    // Envelopes taken from one source address per second, cookies and keep-alives included.
    int requestsPerSecond = 10;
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
    std::size_t relayed = 0;         // requests broadcast on the segment
    std::size_t cookiesSent = 0;     // answers to requests without a valid cookie
    std::size_t ignored = 0;         // not an envelope, a source outside --allow, a kind it takes not
    std::size_t rateLimited = 0;     // over a source's requests per second
    std::size_t changesRefused = 0;  // SetAddress from outside --allow-changes
    std::size_t managersRefused = 0; // every manager slot was taken
    std::size_t forwarded = 0;       // device datagrams sent back to their manager
    std::size_t forwardDropped = 0;  // over the bytes of a request, or not a device answer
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
    using Endpoint = std::pair<std::uint32_t, std::uint16_t>;  // address, port
    struct Session {
        std::unique_ptr<platform::IDatagramSocket> socket;
        std::uint32_t requestId = 0;
        std::size_t bytesForwarded = 0;
        platform::ISleeper::TimePoint opened{}, lastHeard{};
    };
    struct Bucket {
        platform::ISleeper::TimePoint second{};
        int taken = 0;
    };

    void HandleEnvelope(const std::uint8_t* bytes, std::size_t size, std::uint32_t source,
                        std::uint16_t sourcePort);
    void HandleRequest(const RelayEnvelope& request, const Endpoint& manager, bool mayChange);
    void ForwardAnswers(const Endpoint& manager, Session& session);
    void CloseOverWindows();
    bool TakeFromBucket(std::uint32_t source);
    bool CookieValid(const RelayCookie& cookie, std::uint32_t address, std::uint16_t port);
    RelayCookie CookieAt(std::uint32_t address, std::uint16_t port, std::int64_t slot) const;
    std::int64_t SlotNow();
    void Reply(const RelayEnvelope& envelope, const Endpoint& manager);
    std::string InterfaceName(std::uint32_t index);

    platform::ISocketFactory& sockets;
    platform::ISleeper& sleeper;
    const RelayOptions options;
    const Trace trace;
    KeyedHashKey key{};
    std::unique_ptr<platform::IDatagramSocket> socket;
    std::map<Endpoint, Session> sessions;
    std::map<std::uint32_t, Bucket> buckets;
    std::vector<platform::BroadcastInterface> knownInterfaces;
    RelayCounters counters;
};

}  // namespace korvane
