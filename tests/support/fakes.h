// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/datagram_socket.h"
#include "platform/sleeper.h"

namespace korvane::test {

// Returns at once and remembers every duration asked for.
class CFakeSleeper final : public platform::ISleeper {
public:
    void Sleep(std::chrono::milliseconds duration) override;
    void Wake() override;
    // Time passes only by the sleeps and waits asked for, all of them in full.
    TimePoint Now() override;
    // At once when a datagram is pending; otherwise a sleep of `timeout`, after which the
    // socket is asked again.
    bool WaitReadable(platform::IDatagramSocket& socket,
                      std::chrono::milliseconds timeout) override;
    std::vector<std::chrono::milliseconds> Sleeps() const;
    // Runs on every Sleep, before it returns (to change the world between passes).
    std::function<void(std::chrono::milliseconds)> onSleep;

private:
    mutable std::mutex mutex;
    std::vector<std::chrono::milliseconds> sleeps;
    std::chrono::milliseconds slept{0};
};

struct FakeDatagram {
    std::vector<std::uint8_t> bytes;
    std::uint32_t sourceAddress = 0x0A420002;
    std::uint16_t sourcePort = 5000;
    std::uint32_t interfaceIndex = 0;  // what the receive reports as the arrival interface
    std::uint16_t destinationPort = 0;  // only the socket bound to it takes it; 0: any socket
};

struct SentDatagram {
    std::vector<std::uint8_t> bytes;
    std::uint16_t port = 0;
    std::uint32_t interfaceIndex = 0;  // 0: where the routing table sends it
    std::uint32_t address = 0xFFFFFFFF;  // a unicast's destination; broadcasts keep this
    std::uint16_t fromPort = 0;          // the sending socket's bound port
};

// The shared state behind every socket that a CFakeSocketFactory makes.
struct FakeNetwork {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::uint16_t> takenPorts;
    bool refuseSockets = false;
    bool refuseBroadcast = false;
    bool refuseSends = false;  // a send fails and nothing leaves
    std::string sendError = "Network is unreachable";
    // The host's broadcast interfaces; none: a send leaves once where the routing table says.
    std::vector<platform::BroadcastInterface> interfaces;
    std::deque<FakeDatagram> incoming;  // delivered to whichever socket receives
    std::vector<SentDatagram> sent;
    std::vector<std::uint16_t> bindAttempts;
    std::vector<std::uint16_t> closedPorts;  // bound ports, in the order their sockets closed
    int socketsOpen = 0;
    std::size_t held = 0;  // Held()
    int grantedReceiveBuffer = 212992;
    // What a bind of port 0 gets, counting up.
    std::uint16_t nextEphemeralPort = 40000;

    void Deliver(FakeDatagram datagram);
    std::vector<SentDatagram> Sent();
    std::size_t Pending();
    // Datagrams taken whose socket has not asked for more since: still being handled.
    std::size_t Held();
    std::vector<std::uint16_t> ClosedPorts();
};

class CFakeSocketFactory final : public platform::ISocketFactory {
public:
    explicit CFakeSocketFactory(FakeNetwork& network) : network(network) {}
    Result<std::unique_ptr<platform::IDatagramSocket>> CreateUdpSocket() override;
    std::vector<platform::BroadcastInterface> BroadcastInterfaces() override;

private:
    FakeNetwork& network;
};

}  // namespace korvane::test
