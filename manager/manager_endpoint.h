// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "protocol/discovery_peer.h"
#include "protocol/relay_envelope.h"

namespace korvane {

// Called on the receive thread for each valid datagram it is set for, in order of arrival, never
// concurrently with itself, with the address it came from (0 when unknown, first group in the
// high byte). The packet is the thread's own buffer: valid only during the call.
using DatagramHandler = std::function<void(const DiscoveryPacket&, std::uint32_t sourceAddress)>;

inline constexpr char16_t kPortFailureMessage[] = u"无法通信端口";
// The same for every user language but Chinese.
inline constexpr char16_t kPortFailureMessageEnglish[] = u"Cannot open a communication port";

// A search lists at most this many devices; a segment of hostile peers could otherwise answer
// with new MAC texts until memory runs out. Further replies are dropped.
inline constexpr std::size_t kMostDevicesPerSearch = 65536;

// 5000 and its 21 fallbacks; 5001, the devices' port, is never among them.
std::array<int, 22> ManagerPortSequence();

// The manager's endpoint: binds the first free port of the sequence and runs the receive
// thread that hands every SearchReply to `replyHandler`.
class CManagerEndpoint final : public CDiscoveryPeer {
public:
    // Replies that arrive together; the receive buffer is sized for at least this many.
    static constexpr int kBurstReplies = 1000;

    using CDiscoveryPeer::CDiscoveryPeer;
    ~CManagerEndpoint() override;

    // Set before OpenManagerEndpoint; read by the receive thread afterwards.
    // Each valid SearchReply.
    DatagramHandler replyHandler;
    // Each AddressApplied notice: from which address tells the device, the notice names none.
    DatagramHandler noticeHandler;
    // Each AddressRefused notice: a device's refusal of a change (protocol/address_refusal.h).
    DatagramHandler refusalHandler;
    // Each AddressChanged notice: a device names itself and the settings it took
    // (protocol/address_change_notice.h). Not for the window.
    DatagramHandler changeHandler;
    // Not for the window: a relay's envelope that reached the endpoint, with its source (the
    // one port serves local and relayed traffic alike). Without it envelopes are dropped.
    std::function<void(const RelayEnvelope&, std::uint32_t sourceAddress,
                       std::uint16_t sourcePort)>
        envelopeHandler;

    // True when a port was bound and the receive thread started. When every port fails,
    // `showMessage` is given "无法通信端口" once and the endpoint stays unbound. When the thread
    // cannot start, the port stays bound (requests still leave, no reply is heard), the reason
    // is traced and kept in ThreadFailure().
    bool OpenManagerEndpoint(const std::function<void(const std::u16string&)>& showMessage);
    // Why the receive thread did not start; empty when it did or was never asked to.
    const std::string& ThreadFailure() const { return threadFailure; }

    // One received datagram as the receive thread hands it on: a valid SearchReply to
    // `replyHandler`, a valid AddressApplied to `noticeHandler`, a valid AddressRefused to
    // `refusalHandler`, a valid AddressChanged to `changeHandler`, anything else to nobody.
    void HandleDatagram(const DiscoveryPacket& packet, std::uint32_t sourceAddress = 0);
    // One received datagram of `bytes` as the receive gave it: an envelope goes to
    // `envelopeHandler`; anything else is read as a device datagram, as ReceiveDatagram would.
    void HandleReceived(std::span<const std::uint8_t> bytes, const platform::ReceiveResult& got);

    // Ends the receive thread (at once, and for good): after it no handler is called again.
    void StopReceiving() { StopWorker(); }

    // 0 while unbound.
    int BoundPort() const { return boundPort; }
    // What the system granted for the receive buffer, in its own accounting.
    int ReceiveBufferBytes() const { return receiveBufferBytes; }

    // The window's requests go out through the endpoint's socket to the devices' port.
    platform::SendOutcome SendToDevices(const DiscoveryPacket& packet) {
        return SendDatagram(packet, kDevicePort, sendInterfaces);
    }
    // An envelope to one relay, from the endpoint's port.
    Outcome SendToRelay(const RelayEnvelope& envelope, std::uint32_t address, std::uint16_t port);
    // The interfaces (indexes) that requests leave through; empty: every one that can broadcast.
    std::vector<std::uint32_t> sendInterfaces;

private:
    void ManagerReceiveLoop();

    int boundPort = 0;
    int receiveBufferBytes = 0;
    std::string threadFailure;
};

}  // namespace korvane
