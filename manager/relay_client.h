// SPDX-License-Identifier: MIT
#pragma once
// A manager's side of the relays on other segments: requests sent to each through the
// endpoint's one port, the cookie exchange, keep-alives while the command waits, and what
// each relay did with the request.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "manager/manager_endpoint.h"
#include "platform/sleeper.h"
#include "protocol/relay_envelope.h"

namespace korvane {

struct RelayTarget {
    std::string text;  // "A.B.C.D:PORT", as rows and messages name the relay
    std::uint32_t address = 0;
    std::uint16_t port = kRelayPort;
};
// "A.B.C.D" or "A.B.C.D:PORT" (1 to 65535); otherwise why not, the text made printable.
Result<RelayTarget> ParseRelayTarget(std::string_view text);

// What happened to one relay, as a command tells its user: one line a relay.
struct RelayOutcome {
    enum class What {
        Answered,      // it accepted the request and answers its keep-alives
        Refused,       // it told why it did not act on a request
        NotAnswered,   // it never accepted the request
        StoppedAfter,  // it accepted, then left two keep-alives unanswered
    };
    std::string relay;  // "A.B.C.D:PORT"
    What what = What::NotAnswered;
    std::chrono::microseconds roundTrip{0};  // Answered: to its first answer
    RelayRefusal refusal = RelayRefusal::ManagersServed;  // Refused
    std::chrono::milliseconds stoppedAfter{0};            // StoppedAfter: its last answer
    // "relay 10.72.0.2:5002 answered in 0.255 ms", "... refused the request: every manager slot
    // is taken", "... did not answer", "... stopped answering after 1003 ms".
    std::string Line() const;
};

class CRelayClient {
public:
    // A device datagram a relay forwarded, with the device's address and the relay's text.
    using ForwardHandler =
        std::function<void(const DiscoveryPacket&, std::uint32_t deviceAddress, const std::string& via)>;
    // A request a relay refused before it took it, with the relay's text and its reason.
    using RefusalHandler =
        std::function<void(const DiscoveryPacket& request, const std::string& via, RelayRefusal)>;

    // `clock`: what every time of the client is read from.
    CRelayClient(CManagerEndpoint& endpoint, platform::ISleeper& clock,
                 std::vector<RelayTarget> relays, ForwardHandler onForward,
                 RefusalHandler onRefused = {});
    // Ends the endpoint's receiving when attached: its thread would call into a client gone.
    ~CRelayClient();
    CRelayClient(const CRelayClient&) = delete;
    CRelayClient& operator=(const CRelayClient&) = delete;

    // Sets the endpoint's envelope handler to this client; before the endpoint opens.
    void Attach();
    // Sends `request` to every relay; one that answers with a cookie gets it again with it.
    // What each send did, in the order named; a failure names its relay ("relay A:P: why").
    std::vector<Outcome> Send(const DiscoveryPacket& request);
    // The same to the one relay named `via` ("A.B.C.D:PORT", as forwards name it): a change for
    // a device found behind it.
    Outcome SendVia(const std::string& via, const DiscoveryPacket& request);
    // Tells every relay that accepted the last request that the manager still listens.
    void KeepAlive();
    // The endpoint's envelope handler (receive thread).
    void OnEnvelope(const RelayEnvelope& envelope, std::uint32_t source, std::uint16_t port);

    std::size_t Count() const { return relays.size(); }
    // What each relay did, one each in the order named. A refusal is told by one call only:
    // the next says what the requests after it met (each search of a watch has its own).
    std::vector<RelayOutcome> Outcomes();
    // Requests remembered over all relays (ids still answerable, requests awaiting a cookie):
    // bounded however long the client runs.
    std::size_t Remembered();

private:
    // A request sent and not yet accepted: a cookie answered for it brings it again, also
    // when a later one went meanwhile (two changes sent together, the cookie just expired).
    struct Unanswered {
        std::uint32_t requestId = 0;
        DiscoveryPacket request{};
        int resends = 0;
    };
    using TimePoint = platform::ISleeper::TimePoint;

    // A request replaced by a later one, until the relay can no longer answer it.
    struct Earlier {
        std::uint32_t requestId = 0;
        TimePoint over{};
    };
    struct State {
        RelayTarget target;
        std::uint32_t requestId = 0;
        bool issued = false;  // `requestId` is one given to this relay
        std::vector<Earlier> earlier;  // oldest first
        RelayCookie cookie{};
        DiscoveryPacket request{};
        std::vector<Unanswered> unanswered;  // oldest first
        int resends = 0;  // of the keep-alive, once the request is accepted
        bool accepted = false;
        int keepAlivesUnanswered = 0;
        TimePoint lastAccepted{};
        TimePoint sentAt{};
        std::optional<std::chrono::microseconds> roundTrip;  // to its first answer
        std::optional<RelayRefusal> refusal;  // not yet told
    };

    Outcome SendRequest(State& relay, const DiscoveryPacket& request);
    void SendTo(State& relay, RelayKind kind);
    // Forgets the requests whose answers can no longer come.
    void Forget(State& relay);
    static bool Known(const State& relay, std::uint32_t requestId);

    CManagerEndpoint& endpoint;
    platform::ISleeper& clock;
    const ForwardHandler onForward;
    const RefusalHandler onRefused;
    bool attached = false;
    std::mutex mutex;
    std::vector<State> relays;
    std::uint32_t nextId;
    TimePoint start;
};

}  // namespace korvane
