// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "base/outcome.h"
#include "platform/datagram_socket.h"
#include "protocol/discovery_packet.h"

namespace korvane {

// Starts the thread that runs `body`; throws std::system_error when the system has no thread
// to give. Injectable so that a refused thread can be tested.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// One UDP peer of the protocol: its socket and the thread that polls it. The manager's
// endpoint and the device responder build on it.
class CDiscoveryPeer {
public:
    explicit CDiscoveryPeer(platform::ISocketFactory& sockets) : sockets(sockets) {}
    CDiscoveryPeer(const CDiscoveryPeer&) = delete;
    CDiscoveryPeer& operator=(const CDiscoveryPeer&) = delete;
    virtual ~CDiscoveryPeer();

    // Creates a socket (kept in udpSocket from then on), binds the wildcard address and
    // `port`, enables broadcast.
    Outcome BindUdpPort(int port);

    // Presets `buffer`, takes one datagram into it and, when data arrived whole, stores its
    // source (and the interface it came in on); otherwise the outputs keep the caller's values.
    // The caller validates the buffer.
    DiscoveryPacket& ReceiveDatagram(DiscoveryPacket& buffer, std::uint32_t& sourceAddress,
                                     std::uint16_t& sourcePort,
                                     std::uint32_t* arrivalInterface = nullptr);

    // Broadcasts the 112 bytes to `port` out of `interfaces` (indexes; none: every interface
    // that can broadcast). Nothing leaves without a socket.
    platform::SendOutcome SendDatagram(const DiscoveryPacket& packet, std::uint16_t port,
                                       std::span<const std::uint32_t> interfaces = {});

    bool IsRunning() const { return running.load(); }

    // Empty: std::thread itself. Set before the thread starts.
    ThreadStarter threadStarter;

protected:
    // Starts workerThread through threadStarter; the system's reason when it could not.
    Outcome StartWorkerThread(std::function<void()> body);

    // Clears `running`, interrupts the socket's wait and joins the thread. Derived classes
    // call it first in their destructors, before the members that the thread uses go.
    void StopWorker();

    platform::ISocketFactory& sockets;
    std::unique_ptr<platform::IDatagramSocket> udpSocket;
    std::atomic<bool> running{false};
    std::thread workerThread;
};

}  // namespace korvane
