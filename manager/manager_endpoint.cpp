// SPDX-License-Identifier: MIT
#include "manager/manager_endpoint.h"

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
            if (auto failure = StartWorker([this] { ManagerReceiveLoop(); })) {
                running.store(false);
                threadFailure = std::move(*failure);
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
    DiscoveryPacket buffer;
    while (running.load()) {
        udpSocket->WaitReadable(kPass);
        for (int taken = 0; taken < kMostPerPass && running.load() && udpSocket->DatagramPending();
             ++taken) {
            std::uint32_t sourceAddress = 0;
            std::uint16_t sourcePort = 0;
            ReceiveDatagram(buffer, sourceAddress, sourcePort);
            HandleDatagram(buffer, sourceAddress);
        }
    }
}

void CManagerEndpoint::HandleDatagram(const DiscoveryPacket& packet, std::uint32_t sourceAddress) {
    if (!packet.HasValidMagic()) return;
    const std::int32_t command = packet.CommandValue();
    if (command == static_cast<std::int32_t>(Command::SearchReply)) {
        if (replyHandler != nullptr) replyHandler(replyContext, packet);
    } else if (command == static_cast<std::int32_t>(Command::AddressApplied)) {
        if (noticeHandler) noticeHandler(packet, sourceAddress);
    }
}

}  // namespace korvane
