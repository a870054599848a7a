// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/device_files.h"
#include "netconfig/net_adapter.h"
#include "platform/adapter_table.h"
#include "platform/datagram_socket.h"
#include "platform/host_services.h"
#include "platform/network_shell.h"
#include "platform/profile_files.h"
#include "platform/rebooter.h"
#include "platform/registry.h"
#include "platform/sleeper.h"
#include "protocol/discovery_peer.h"
#include "responder/address_change.h"
#include "responder/answer_limiter.h"
#include "responder/trace_limiter.h"

namespace korvane {

// What the device side needs of its host; owned by the caller and outliving the responder.
struct ResponderServices {
    platform::ISocketFactory& sockets;
    platform::IProfileFiles& profiles;
    platform::IRegistry& registry;
    platform::IAdapterTable& adapters;
    platform::INetworkShell& shell;
    platform::IRebooter& rebooter;
    platform::ISleeper& sleeper;  // the loop's passes and the address-application pauses

    static ResponderServices FromHost(platform::HostServices& host, platform::ISleeper& sleeper) {
        return {*host.sockets, *host.profiles, *host.registry, *host.adapters,
                *host.shell,   *host.rebooter, sleeper};
    }
};

// The device side of the protocol: answers searches with the settings of the adapter that
// `netIds` names, applies address changes addressed to its MAC text and reboots, and re-applies
// the settings stored in its section of the device settings file on request.
//
// Once started, only the worker touches the fields and the socket: callers get the start and
// the running flag, nothing more.
class CResponder final : private CDiscoveryPeer {
public:
    explicit CResponder(const ResponderServices& services);
    // Stops the worker (its sleep is cut short) before any field goes.
    ~CResponder() override;

    // Reads the configuration, binds the port and starts the worker; a second call while the
    // worker runs does nothing. A failure is traced too, and names the file where one is the
    // cause.
    Outcome StartResponder();
    using CDiscoveryPeer::IsRunning;
    // Settings of the last start that cannot work as meant (each also traced): a port outside
    // 1-65535, a "netIds" that matches no adapter, a missing "installPath" or config.ini.
    const std::vector<std::u16string>& StartWarnings() const { return startWarnings; }

    using CDiscoveryPeer::threadStarter;

    // StartResponder's steps before the worker: done when the port is bound. With the worker
    // never started, HandleDatagram may then be called on the caller's own thread (how the
    // fuzzing harness drives the dispatch); it is the worker's once started.
    Outcome PrepareResponder();
    // One datagram taken on its own: answers a SearchRequest (within the answer limits),
    // applies a SetAddress for this device at once, ignores everything else.
    void HandleDatagram(const DiscoveryPacket& buffer, std::uint16_t sourcePort,
                        std::uint32_t arrival, std::uint32_t sourceAddress = 0);

private:
    // The worker's body: one-second passes, each reading "Status" once and taking every
    // datagram that arrives until its second is over.
    void ResponderLoop();
    void ResponderPass();
    // A new take: the held searches that are due are answered first.
    void BeginTake();
    // Takes what is pending now (a bounded number): answers searches, queues address changes.
    void TakePending(bool& traced);
    void Dispatch(const DiscoveryPacket& buffer, const Requester& requester);
    // Broadcasts a SearchReply to the requester and remembers the MAC text sent.
    void AnswerSearch(const Requester& requester);
    // The AddressApplied notice; nothing leaves for port 0.
    void SendAddressApplied(const Requester& requester);
    // The notice that names this device and the settings it took, to the requester and to
    // every source whose search it answered lately.
    void SendAddressChanged(const Requester& requester, const Ipv4Settings& settings);
    // While the adapter of netIds is awaited: says so once it is there, or warns once the
    // time it had to appear is over.
    void AwaitAdapter();
    // The refusal of a SetAddress, to the requester's port like the notice.
    void SendAddressRefused(const Requester& requester, const AddressRefusal& refusal);
    // Traces the reason of a failed start, then `detail` (when known) on its own; the failure
    // says both.
    Outcome FailStart(const std::u16string& reason, const std::string& detail = {});

    ResponderServices services;
    CDeviceFiles files;
    CNetAdapter adapter;
    std::u16string netIds;
    std::string ownMac;
    // The DNS text of the last answer: what a change that names no server leaves.
    std::string answeredDns;
    CAnswerLimiter limiter;
    CTraceLimiter traces;
    CAddressChange change;
    // The datagram acted on last: a re-application asked for through "Status" notifies it.
    Requester lastRequester;
    bool adapterAwaited = false;
    platform::ISleeper::TimePoint adapterDeadline{};
    std::vector<std::u16string> startWarnings;
};

}  // namespace korvane
