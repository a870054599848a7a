// SPDX-License-Identifier: MIT
#include "tests/support/fakes.h"

#include <algorithm>
#include <cstring>

namespace korvane::test {

// Simulates passing time and a UDP network in memory, so that code which sleeps and polls sockets
// runs without either. A sleep only adds to a total, from which Now tells the time. Sockets made
// by the factory share one FakeNetwork: Deliver queues a datagram and wakes the waiting sockets, a
// receive takes the first one meant for its port, and sends are appended to a list for the test to
// read. The network's single mutex guards that state, and the sockets' private helpers expect it
// to be held already.
void CFakeSleeper::Sleep(std::chrono::milliseconds duration) {
    {
        std::lock_guard lock(mutex);
        sleeps.push_back(duration);
        slept += duration;
    }
    // Runs after the lock is released, so the callback may itself call Now or Sleeps, which take
    // the same mutex.
    if (onSleep) onSleep(duration);
}

// Nothing to cut short, since Sleep never blocks.
void CFakeSleeper::Wake() {}

// After sleeps of 100 ms and 250 ms this is 350 ms past the clock's zero point.
platform::ISleeper::TimePoint CFakeSleeper::Now() {
    std::lock_guard lock(mutex);
    return TimePoint{} + slept;
}

bool CFakeSleeper::WaitReadable(platform::IDatagramSocket& socket,
                                std::chrono::milliseconds timeout) {
    if (socket.DatagramPending()) return true;
    // onSleep may deliver a datagram here, which the second question then finds. The full timeout
    // counts as slept even so.
    Sleep(timeout);
    return socket.DatagramPending();
}

std::vector<std::chrono::milliseconds> CFakeSleeper::Sleeps() const {
    std::lock_guard lock(mutex);
    return sleeps;
}

void FakeNetwork::Deliver(FakeDatagram datagram) {
    {
        std::lock_guard lock(mutex);
        incoming.push_back(std::move(datagram));
    }
    // All are woken because sockets bound to different ports wait on the same condition, and the
    // datagram may suit just one of them.
    changed.notify_all();
}

std::vector<SentDatagram> FakeNetwork::Sent() {
    std::lock_guard lock(mutex);
    return sent;
}

std::size_t FakeNetwork::Pending() {
    std::lock_guard lock(mutex);
    return incoming.size();
}

// A receive moves a datagram from `incoming` to `held` under one lock. Reading Pending as 0 first
// and Held as 0 after it therefore means that everything delivered before has been handled; the
// other way round, one taken in between could be missed.
std::size_t FakeNetwork::Held() {
    std::lock_guard lock(mutex);
    return held;
}

std::vector<std::uint16_t> FakeNetwork::ClosedPorts() {
    std::lock_guard lock(mutex);
    return closedPorts;
}

namespace {

class CFakeSocket final : public platform::IDatagramSocket {
public:
    explicit CFakeSocket(FakeNetwork& network) : network(network) {}
    // A socket closed while its last datagram still counts as held gives it up here, so Held does
    // not stay raised. One that was never bound leaves no entry in closedPorts.
    ~CFakeSocket() override {
        std::lock_guard lock(network.mutex);
        AskedAgain();
        --network.socketsOpen;
        if (boundPort == 0) return;
        network.takenPorts.erase(boundPort);
        network.closedPorts.push_back(boundPort);
    }

    Outcome Bind(std::uint16_t port) override {
        std::lock_guard lock(network.mutex);
        // Recorded as asked, before any outcome: a bind of port 0 is listed as 0, and a refused
        // one is listed too.
        network.bindAttempts.push_back(port);
        if (port == 0) {
            // With 40000 and 40001 taken, the socket gets 40002 and the next search starts at
            // 40003.
            while (network.takenPorts.count(network.nextEphemeralPort) != 0) {
                ++network.nextEphemeralPort;
            }
            port = network.nextEphemeralPort++;
        }
        if (network.takenPorts.count(port) != 0) {
            return Outcome::Failed("port " + std::to_string(port) + " taken");
        }
        network.takenPorts.insert(port);
        boundPort = port;
        return Outcome::Done();
    }
    Outcome EnableBroadcast() override {
        std::lock_guard lock(network.mutex);
        if (network.refuseBroadcast) return Outcome::Failed("broadcast refused");
        return Outcome::Done();
    }
    // The size asked for has no effect; a test sets the answer through grantedReceiveBuffer.
    int RequestReceiveBuffer(int) override {
        std::lock_guard lock(network.mutex);
        return network.grantedReceiveBuffer;
    }
    bool DatagramPending() override {
        std::lock_guard lock(network.mutex);
        AskedAgain();
        return Next() != network.incoming.end();
    }
    bool WaitReadable(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(network.mutex);
        AskedAgain();
        network.changed.wait_for(
            lock, timeout, [this] { return interrupted || Next() != network.incoming.end(); });
        // An interrupted wait returns false unless a datagram is there. The flag is never cleared,
        // so later waits on this socket return at once as well.
        return Next() != network.incoming.end();
    }
    void Interrupt() override {
        {
            // Set under the lock, or a waiter that had just checked the flag but not yet gone to
            // sleep would miss the notification.
            std::lock_guard lock(network.mutex);
            interrupted = true;
        }
        network.changed.notify_all();
    }
    platform::ReceiveResult ReceiveFrom(std::span<std::uint8_t> buffer) override {
        std::lock_guard lock(network.mutex);
        AskedAgain();
        platform::ReceiveResult result;
        const auto next = Next();
        if (next == network.incoming.end()) return result;
        FakeDatagram datagram = std::move(*next);
        network.incoming.erase(next);
        // Counted before the size checks below, so a datagram that yields no result still counts
        // as taken until the socket asks again.
        holding = true;
        ++network.held;
        const std::size_t n = std::min(buffer.size(), datagram.bytes.size());
        // An empty vector's data() may be null, which memcpy does not allow even for zero bytes.
        if (n > 0) std::memcpy(buffer.data(), datagram.bytes.data(), n);
        // An empty or oversized datagram is used up without success: 600 bytes into a 512-byte
        // buffer fill the buffer, but `ok` is not set and the rest is lost.
        if (datagram.bytes.empty() || datagram.bytes.size() > buffer.size()) return result;
        result.ok = true;
        result.bytes = n;
        result.sourceAddress = datagram.sourceAddress;
        result.sourcePort = datagram.sourcePort;
        result.interfaceIndex = datagram.interfaceIndex;
        return result;
    }
    platform::SendOutcome SendBroadcast(std::span<const std::uint8_t> datagram, std::uint16_t port,
                                        std::span<const std::uint32_t> interfaces) override {
        std::lock_guard lock(network.mutex);
        if (network.refuseSends) return Outcome::Failed(network.sendError);
        std::vector<platform::BroadcastInterface> targets;
        for (const std::uint32_t index : interfaces) targets.push_back({index, NameOf(index)});
        // The caller's interfaces win, then the network's own, then a single send with index 0.
        // Asking for 2 and 3 records two datagrams and returns both names; the index 0 send
        // records one and returns no name.
        if (interfaces.empty()) targets = network.interfaces;
        if (targets.empty()) targets.push_back({0, ""});
        std::vector<std::string> through;
        for (const auto& target : targets) {
            SentDatagram sent{{datagram.begin(), datagram.end()}, port, target.index};
            sent.fromPort = boundPort;
            network.sent.push_back(std::move(sent));
            if (target.index != 0) through.push_back(target.name);
        }
        return through;
    }

    Outcome SendTo(std::span<const std::uint8_t> datagram, std::uint32_t address,
                   std::uint16_t port) override {
        std::lock_guard lock(network.mutex);
        if (network.refuseSends) return Outcome::Failed(network.sendError);
        SentDatagram sent{{datagram.begin(), datagram.end()}, port, 0};
        sent.address = address;
        sent.fromPort = boundPort;
        network.sent.push_back(std::move(sent));
        network.changed.notify_all();
        return Outcome::Done();
    }

private:
    // The datagram taken last has been handled: its receiver is back for more. Called with the
    // network's lock held.
    void AskedAgain() {
        // Makes repeated polls harmless: only the first one after a receive lowers the count.
        if (!holding) return;
        holding = false;
        --network.held;
    }
    // The first datagram for this socket. Called with the network's lock held.
    std::deque<FakeDatagram>::iterator Next() {
        // An unbound socket has port 0 and so matches only datagrams open to any socket. The
        // iterator is good only while the lock is held.
        return std::find_if(network.incoming.begin(), network.incoming.end(), [this](auto& d) {
            return d.destinationPort == 0 || d.destinationPort == boundPort;
        });
    }
    // Called with the network's lock held.
    std::string NameOf(std::uint32_t index) const {
        for (const auto& known : network.interfaces) {
            if (known.index == index) return known.name;
        }
        // An interface the network does not list is named by its number, so 7 gives "7".
        return std::to_string(index);
    }

    FakeNetwork& network;
    std::uint16_t boundPort = 0;
    bool interrupted = false;
    bool holding = false;
};

}  // namespace

std::vector<platform::BroadcastInterface> CFakeSocketFactory::BroadcastInterfaces() {
    std::lock_guard lock(network.mutex);
    return network.interfaces;
}

Result<std::unique_ptr<platform::IDatagramSocket>> CFakeSocketFactory::CreateUdpSocket() {
    std::lock_guard lock(network.mutex);
    if (network.refuseSockets) return Outcome::Failed("socket refused");
    // Counted only once creation is granted; the socket's destructor takes it back.
    ++network.socketsOpen;
    return std::unique_ptr<platform::IDatagramSocket>(std::make_unique<CFakeSocket>(network));
}

}  // namespace korvane::test
