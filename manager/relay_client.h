// SPDX-License-Identifier: MIT
#pragma once
// A manager's side of the relays on other segments: requests sent to each through the
// endpoint's one port, the cookie exchange, keep-alives while the command waits, and which
// relay answered or fell silent.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/manager_endpoint.h"
#include "protocol/relay_envelope.h"

namespace korvane {

struct RelayTarget {
    std::string text;  // "A.B.C.D:PORT", as rows and messages name the relay
    std::uint32_t address = 0;
    std::uint16_t port = kRelayPort;
};
// "A.B.C.D" or "A.B.C.D:PORT" (1 to 65535).
std::optional<RelayTarget> ParseRelayTarget(std::string_view text);

class CRelayClient {
public:
    using Clock = std::chrono::steady_clock;
    // A device datagram a relay forwarded, with the device's address and the relay's text.
    using ForwardHandler =
        std::function<void(const DiscoveryPacket&, std::uint32_t deviceAddress, const std::string& via)>;

    CRelayClient(CManagerEndpoint& endpoint, std::vector<RelayTarget> relays,
                 ForwardHandler onForward);
    // Ends the endpoint's receiving when attached: its thread would call into a client gone.
    ~CRelayClient();
    CRelayClient(const CRelayClient&) = delete;
    CRelayClient& operator=(const CRelayClient&) = delete;

    // Sets the endpoint's envelope handler to this client; before the endpoint opens.
    void Attach();
    // Sends `request` to every relay; one that answers with a cookie gets it again with it.
    // The reasons of the relays it could not be sent to.
    std::vector<std::string> Send(const DiscoveryPacket& request);
    // The same to the one relay named `via` ("A.B.C.D:PORT", as forwards name it): a change for
    // a device found behind it.
    Outcome SendVia(const std::string& via, const DiscoveryPacket& request);
    // Tells every relay that accepted the last request that the manager still listens.
    void KeepAlive();
    // The endpoint's envelope handler (receive thread).
    void OnEnvelope(const RelayEnvelope& envelope, std::uint32_t source, std::uint16_t port);

    std::size_t Count() const { return relays.size(); }
    // One line per relay that never accepted the request, or stopped answering keep-alives.
    std::vector<std::string> Silent();
    // One line per relay that answered the last request: how long its first answer took.
    std::vector<std::string> RoundTrips();

private:
    // A request sent and not yet accepted: a cookie answered for it brings it again, also
    // when a later one went meanwhile (two changes sent together, the cookie just expired).
    struct Unanswered {
        std::uint32_t requestId = 0;
        DiscoveryPacket request{};
        int resends = 0;
    };
    struct State {
        RelayTarget target;
        std::uint32_t requestId = 0;
        std::vector<std::uint32_t> issued;  // every request id given to this relay
        RelayCookie cookie{};
        DiscoveryPacket request{};
        std::vector<Unanswered> unanswered;  // oldest first
        int resends = 0;  // of the keep-alive, once the request is accepted
        bool accepted = false;
        int keepAlivesUnanswered = 0;
        Clock::time_point lastAccepted{};
        Clock::time_point sentAt{};
        std::optional<std::chrono::microseconds> roundTrip;  // to its first answer
    };

    Outcome SendRequest(State& relay, const DiscoveryPacket& request);
    void SendTo(State& relay, RelayKind kind);

    CManagerEndpoint& endpoint;
    const ForwardHandler onForward;
    bool attached = false;
    std::mutex mutex;
    std::vector<State> relays;
    std::uint32_t nextId;
    Clock::time_point start = Clock::now();
};

}  // namespace korvane
