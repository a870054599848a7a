// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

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
#include "service/responder_config.h"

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
    // worker runs does nothing. IsRunning() tells whether it started.
    void StartResponder();
    using CDiscoveryPeer::IsRunning;
    // Why the last start failed, naming the file where one is the cause; "" after a start.
    const std::u16string& StartFailure() const { return startFailure; }
    // Settings of the last start that cannot work as meant (each also traced): a port outside
    // 1-65535, a "netIds" that matches no adapter, a missing "installPath" or config.ini.
    const std::vector<std::u16string>& StartWarnings() const { return startWarnings; }

    using CDiscoveryPeer::threadStarter;

    // StartResponder's steps before the worker: true when the port is bound. With the worker
    // never started, HandleDatagram may then be called on the caller's own thread (how the
    // fuzzing harness drives the dispatch); it is the worker's once started.
    bool PrepareResponder();
    // One datagram taken on its own: answers a SearchRequest (within the answer limits),
    // applies a SetAddress for this device at once, ignores everything else.
    void HandleDatagram(const DiscoveryPacket& buffer, std::uint16_t sourcePort,
                        std::uint32_t arrival);

private:
    // A SetAddress for this device, waiting for its turn.
    struct PendingChange {
        DiscoveryPacket request;
        std::uint16_t port = 0;
        std::uint32_t arrival = 0;
    };

    // The worker's body: one-second passes, each reading "Status" once and taking every
    // datagram that arrives until its second is over.
    void ResponderLoop();
    void ResponderPass();
    // Takes what is pending now (a bounded number): answers searches, queues address changes.
    void TakePending(bool& traced);
    void Dispatch(const DiscoveryPacket& buffer, std::uint16_t port, std::uint32_t arrival);
    // One answer per port for what one take found queued (a backlog of the same question), about
    // one a second per port after that, with a few in hand so that a search repeated at once is
    // answered too; kMostAnswers a second in all.
    bool MayAnswer(std::uint16_t port);
    // Leaves this device's section name in `deviceSection`, or empty when it has none.
    void FindDeviceSection();
    // Broadcasts a SearchReply to `port` and remembers the MAC text sent.
    void AnswerSearch(std::uint16_t port);
    // Queues a SetAddress that names `ownMac` and could work; traces and drops one that could not.
    void QueueSetAddress(const DiscoveryPacket& buffer, std::uint16_t port, std::uint32_t arrival);
    // Acts on a queued SetAddress: records, applies, notifies, reboots.
    void ApplySetAddress(const DiscoveryPacket& buffer);
    void SignalReconnect();
    // The AddressApplied notice to `requesterPort`; nothing leaves while that is 0.
    void SendAddressApplied();
    // Applies the settings stored in this device's section, without a reboot.
    void ReapplyStoredSettings();
    bool RebootHost();
    // Where an answer leaves: the interface the last datagram came in on, so that it needs no
    // route; every interface when the system did not say.
    std::vector<std::uint32_t> AnswerInterfaces() const;
    // Traces `text` and keeps it among the start's warnings.
    void Warn(const std::u16string& text);
    // Traces the reason of a failed start, then `detail` (when known) on its own.
    void FailStart(const char16_t* reason, const std::string& detail = {});
    void ApplyAddress(const std::string& adapterId, const std::string& ip,
                      const std::string& gateway, const std::string& mask, const std::string& dns);

    std::u16string netIds;
    CNetAdapter adapter;
    std::u16string netSetInf;
    std::u16string encoderDInf;
    std::u16string serverIp;
    std::u16string deviceSection;
    std::string ownMac;
    std::int32_t ipsvr = 0;
    std::uint16_t requesterPort = 0;       // host byte order, as the socket layer reports ports
    std::uint32_t requesterInterface = 0;  // where that datagram arrived; 0: not known
    std::deque<PendingChange> pendingChanges;
    // Per port: when its answers are all spent back (one a second); gone once that has passed.
    std::map<std::uint16_t, platform::ISleeper::TimePoint> answeredPorts;
    std::set<std::uint16_t> portsThisTake;  // answered since the current take began
    std::deque<platform::ISleeper::TimePoint> recentAnswers;  // within a second

    ResponderServices services;
    std::u16string startFailure;
    std::vector<std::u16string> startWarnings;
};

}  // namespace korvane
