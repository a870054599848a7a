// SPDX-License-Identifier: MIT
#include "manager/manager_endpoint.h"

#include <algorithm>
#include <chrono>

#include "base/utf.h"
#include "common/quenlow_global.h"

namespace korvane {
namespace {

constexpr auto kPass = std::chrono::milliseconds(1000);
// A flood cannot keep the thread from seeing `running` cleared.
constexpr int kMostPerPass = 4096;
// Kernel accounting per queued small datagram is far above its 112 bytes.
constexpr int kBytesPerQueuedReply = 2048;

}  // namespace

std::array<int, 22> ManagerPortSequence() {
    std::array<int, 22> ports{};
    int port = 5000;
    int step = 0;
    for (int& entry : ports) {
        entry = port;
        port += step + 100;
        step += 3;
    }
    return ports;
}

CManagerEndpoint::~CManagerEndpoint() { StopWorker(); }

bool CManagerEndpoint::OpenManagerEndpoint(
    const std::function<void(const std::u16string&)>& showMessage) {
    for (const int port : ManagerPortSequence()) {
        if (BindUdpPort(port)) {
            boundPort = port;
            receiveBufferBytes =
                udpSocket->RequestReceiveBuffer(kBurstReplies * kBytesPerQueuedReply);
            running.store(true);
            if (Outcome started = StartWorkerThread([this] { ManagerReceiveLoop(); }); !started) {
                running.store(false);
                threadFailure = started.reason();
                const std::u16string text =
                    u"receive thread not started: " + Utf8ToUtf16(threadFailure);
                CQuenlowGlobal::EventReport(text.c_str(), kEventInformation);
                return false;
            }
            return true;
        }
        // A socket whose bind worked but whose broadcast option failed would hold its port.
        udpSocket.reset();
    }
    if (showMessage) showMessage(kPortFailureMessage);
    return false;
}

void CManagerEndpoint::ManagerReceiveLoop() {
    // Room for the largest envelope and one byte more, to tell a longer datagram.
    std::array<std::uint8_t, kLargestRelayEnvelope + 1> buffer{};
    const DiscoveryPacket preset = DiscoveryPacket::Preset();
    while (running.load()) {
        udpSocket->WaitReadable(kPass);
        for (int taken = 0; taken < kMostPerPass && running.load() && udpSocket->DatagramPending();
             ++taken) {
            // Preset as ReceiveDatagram presets its buffer: what a failed receive leaves.
            buffer.fill(0);
            std::copy(preset.bytes.begin(), preset.bytes.end(), buffer.begin());
            const platform::ReceiveResult got = udpSocket->ReceiveFrom(buffer);
            HandleReceived(buffer, got);
        }
    }
}

void CManagerEndpoint::HandleReceived(std::span<const std::uint8_t> bytes,
                                      const platform::ReceiveResult& got) {
    if (got.ok && got.bytes > 0) {
        if (auto envelope = DecodeRelayEnvelope(bytes.first(std::min(got.bytes, bytes.size())))) {
            if (envelopeHandler) envelopeHandler(*envelope, got.sourceAddress, got.sourcePort);
            return;
        }
    }
    // As ReceiveDatagram reads it: the preset, overwritten by at most 112 bytes; a datagram
    // that did not fit 112 bytes has no source.
    DiscoveryPacket packet = DiscoveryPacket::Preset();
    const std::size_t arrived = got.ok ? got.bytes : bytes.size();
    std::copy_n(bytes.begin(), std::min({arrived, bytes.size(), kPacketSize}),
                packet.bytes.begin());
    const bool whole = got.ok && got.bytes > 0 && got.bytes <= kPacketSize;
    HandleDatagram(packet, whole ? got.sourceAddress : 0);
}

Outcome CManagerEndpoint::SendToRelay(const RelayEnvelope& envelope, std::uint32_t address,
                                      std::uint16_t port) {
    if (!udpSocket) return Outcome::Failed("no socket");
    return udpSocket->SendTo(EncodeRelayEnvelope(envelope), address, port);
}

void CManagerEndpoint::HandleDatagram(const DiscoveryPacket& packet, std::uint32_t sourceAddress) {
    if (!packet.HasValidMagic()) return;
    const std::int32_t command = packet.CommandValue();
    if (command == static_cast<std::int32_t>(Command::SearchReply)) {
        if (replyHandler) replyHandler(packet, sourceAddress);
    } else if (command == static_cast<std::int32_t>(Command::AddressApplied)) {
        if (noticeHandler) noticeHandler(packet, sourceAddress);
    } else if (command == static_cast<std::int32_t>(Command::AddressRefused)) {
        if (refusalHandler) refusalHandler(packet, sourceAddress);
    } else if (command == static_cast<std::int32_t>(Command::AddressChanged)) {
        if (changeHandler) changeHandler(packet, sourceAddress);
    }
}

}  // namespace korvane
