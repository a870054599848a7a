// SPDX-License-Identifier: MIT
#pragma once
// A manager's session: its one endpoint on the local segment, the relays it asks on other
// segments, and the one clock every wait of it is measured by. Any front end that searches,
// changes addresses or follows devices runs its own loop over one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/outcome.h"
#include "manager/manager_endpoint.h"
#include "manager/relay_client.h"
#include "platform/datagram_socket.h"
#include "platform/sleeper.h"
#include "protocol/address_change_notice.h"
#include "protocol/discovery_packet.h"

namespace korvane {

// The way a device's datagram came.
struct ReplyRoute {
    std::uint32_t address = 0;  // the device's address (first group in the high byte); 0: unknown
    std::string via;            // the relay's "A.B.C.D:PORT"; empty: the local segment
};

// A change that was not carried out, and why, as soon as it is told.
struct ChangeRefusal {
    std::string mac;  // the device the SetAddress named
    // "by device: 10.88.0.1 is not in managers", "by relay 10.72.0.2:5002: not in
    // --allow-changes": what follows "refused " when a front end tells it.
    std::string reason;
    ReplyRoute route;  // the device's address and way, or the relay's
};

// What a session hears, on its receive thread, one call at a time.
class IManagerListener {
public:
    virtual ~IManagerListener() = default;
    // A valid SearchReply; the packet is valid only during the call.
    virtual void OnReply(const DiscoveryPacket& reply, const ReplyRoute& route) = 0;
    // An AddressApplied notice: it names no device, the address it came from does.
    virtual void OnNotice(const ReplyRoute& route) { (void)route; }
    // A device refused a SetAddress for it, or a relay one it would not carry.
    virtual void OnRefusal(const ChangeRefusal& refusal) { (void)refusal; }
    // A device took a change: it names itself and the settings it comes back with. Sent to
    // whoever searched it lately, so it may be another manager's change.
    virtual void OnChangeNotice(const AddressChangeNotice& notice, const ReplyRoute& route) {
        (void)notice;
        (void)route;
    }
};

struct SessionOptions {
    // The interfaces (indexes) that requests leave through; empty: every one that can broadcast.
    std::vector<std::uint32_t> interfaces;
    // None: the local segment only.
    std::vector<RelayTarget> relays;
    // False: requests go through the relays only.
    bool local = true;
    // How the receive thread starts; empty: std::thread.
    ThreadStarter threadStarter;
    // What a session that could bind no port says, in the user's language.
    std::u16string portFailure = kPortFailureMessage;
};

// What one request met on each way it was to leave by.
struct SessionSend {
    // The broadcast: the interfaces it left through (none named: where the routing table
    // leads), or why not; none when it was not to go out locally.
    std::optional<platform::SendOutcome> local;
    // One a relay it was to go through; a failure names its relay.
    std::vector<Outcome> relays;

    // Done when the request left by at least one way; otherwise why it left by none.
    Outcome Left() const;
};

class CManagerSession {
public:
    // `clock`: what every time and wait of the session is read from, its relays' too.
    CManagerSession(platform::ISocketFactory& sockets, platform::ISleeper& clock,
                    SessionOptions options, IManagerListener& listener);
    // Stops the receive thread first: nothing is heard after the session is gone.
    ~CManagerSession();
    CManagerSession(const CManagerSession&) = delete;
    CManagerSession& operator=(const CManagerSession&) = delete;

    // Binds the first free port of the manager's sequence and starts the receive thread.
    // Fails with "无法通信端口 (no UDP port ...)" when no port could be bound, or with "cannot
    // start the receive thread: why".
    Outcome Open();
    int BoundPort() const { return endpoint.BoundPort(); }
    int ReceiveBufferBytes() const { return endpoint.ReceiveBufferBytes(); }

    // `request` by every way of the session: the broadcast unless it is through relays only,
    // and each relay.
    SessionSend Send(const DiscoveryPacket& request);
    // `request` the one way a device was found by: `via` a relay's text as a route names it,
    // empty for the local segment.
    SessionSend SendTo(const std::string& via, const DiscoveryPacket& request);

    // Waits `wait`, until `done` says so (checked at each wake), telling the relays once a
    // second that the manager still listens. Without relays one sleep, which the listener may
    // cut short by waking the clock.
    void Wait(std::chrono::milliseconds wait, const std::function<bool()>& done = {});
    // Tells every relay that accepted the last request that the manager still listens.
    void KeepAlive() { relays.KeepAlive(); }

    bool HasRelays() const { return relays.Count() > 0; }
    enum class RelaysTold {
        Every,
        // Those that refused, did not answer or stopped answering.
        Failing,
        // Those that refused or stopped answering: the last request may still be on its way to
        // those that did not answer yet.
        Fallen,
    };
    // What relays did with the last request, a line each in the order named ("relay A:P did
    // not answer"): how a front end tells what the relays did.
    std::vector<std::string> RelayLines(RelaysTold which);

    platform::ISleeper& Clock() { return clock; }

private:
    void OnForward(const DiscoveryPacket& packet, std::uint32_t device, const std::string& via);
    void OnDeviceRefusal(const DiscoveryPacket& packet, const ReplyRoute& route);
    void OnRelayRefusal(const DiscoveryPacket& request, const std::string& via,
                        RelayRefusal reason);

    platform::ISleeper& clock;
    const SessionOptions options;
    IManagerListener& listener;
    CManagerEndpoint endpoint;
    CRelayClient relays;
};

}  // namespace korvane
