// SPDX-License-Identifier: MIT
#include "protocol/discovery_peer.h"

#include <system_error>

namespace korvane {

// Owns one UDP socket and one worker thread and ends them together: StopWorker clears the running
// flag, interrupts the socket and joins the thread. BindUdpPort has to have created a socket
// before datagrams can move; without one, receiving hands back the preset buffer and sending
// reports a failure.
CDiscoveryPeer::~CDiscoveryPeer() { StopWorker(); }

Outcome CDiscoveryPeer::BindUdpPort(int port) {
    auto created = sockets.CreateUdpSocket();
    udpSocket = created ? std::move(created).value() : nullptr;
    if (!udpSocket) return Outcome::Failed("no UDP socket: " + created.reason());
    if (port < 0 || port > 0xFFFF) return Outcome::Failed("no UDP port " + std::to_string(port));
    if (Outcome bound = udpSocket->Bind(static_cast<std::uint16_t>(port)); !bound) return bound;
    return udpSocket->EnableBroadcast();
}

DiscoveryPacket& CDiscoveryPeer::ReceiveDatagram(DiscoveryPacket& buffer,
                                                 std::uint32_t& sourceAddress,
                                                 std::uint16_t& sourcePort,
                                                 std::uint32_t* arrivalInterface) {
    buffer = DiscoveryPacket::Preset();
    if (!udpSocket) return buffer;
    const platform::ReceiveResult result = udpSocket->ReceiveFrom(buffer.bytes);
    if (result.ok && result.bytes > 0) {
        sourceAddress = result.sourceAddress;
        sourcePort = result.sourcePort;
        if (arrivalInterface != nullptr) *arrivalInterface = result.interfaceIndex;
    }
    return buffer;
}

platform::SendOutcome CDiscoveryPeer::SendDatagram(const DiscoveryPacket& packet,
                                                   std::uint16_t port,
                                                   std::span<const std::uint32_t> interfaces) {
    if (!udpSocket) return Outcome::Failed("no socket");
    return udpSocket->SendBroadcast(packet.Wire(), port, interfaces);
}

Outcome CDiscoveryPeer::StartWorkerThread(std::function<void()> body) {
    try {
        workerThread =
            threadStarter ? threadStarter(std::move(body)) : std::thread(std::move(body));
    } catch (const std::system_error& error) {
        return Outcome::Failed(error.what());
    }
    return Outcome::Done();
}

void CDiscoveryPeer::StopWorker() {
    running.store(false);
    if (udpSocket) udpSocket->Interrupt();
    // Not joinable when never started or already joined, so a second call passes through.
    if (workerThread.joinable()) workerThread.join();
}

}  // namespace korvane
