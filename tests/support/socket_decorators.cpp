// SPDX-License-Identifier: MIT
#include "tests/support/socket_decorators.h"

#include <algorithm>

#include <atomic>

namespace korvane::test {

// Wraps sockets so that a test can follow or limit their use. Watched sockets count into their
// factory under its mutex and signal its condition variable, on which WaitIdle blocks; capped
// sockets only shrink the buffer request. Both kinds leave the real work to the inner socket.
class CWatchedSocketFactory::Socket final : public CForwardingSocket {
public:
    Socket(std::unique_ptr<platform::IDatagramSocket> inner, CWatchedSocketFactory& watch)
        : CForwardingSocket(std::move(inner)), watch(watch) {}

    bool WaitReadable(std::chrono::milliseconds timeout) override {
        {
            std::lock_guard lock(watch.mutex);
            ++watch.waits;
            ++watch.waiting;
        }
        watch.changed.notify_all();
        bool readable = Inner().WaitReadable(timeout);
        // A held wait repeats the inner wait with the same timeout, so ReleaseHolds takes effect
        // only once the current inner wait has ended.
        while (!readable && watch.holdWaits && !interrupted.load() && !Released()) {
            readable = Inner().WaitReadable(timeout);
        }
        {
            std::lock_guard lock(watch.mutex);
            // No notification here: WaitIdle needs waiting above zero, so a decrease cannot fulfil
            // it.
            --watch.waiting;
        }
        return readable;
    }
    void Interrupt() override {
        // Set before the inner interrupt, so that the wait it wakes sees the flag and does not
        // start over. It is not cleared, so later waits on this socket are no longer held.
        interrupted.store(true);
        Inner().Interrupt();
    }
    platform::ReceiveResult ReceiveFrom(std::span<std::uint8_t> buffer) override {
        const platform::ReceiveResult result = Inner().ReceiveFrom(buffer);
        {
            std::lock_guard lock(watch.mutex);
            ++watch.taken;
        }
        watch.changed.notify_all();
        return result;
    }

private:
    bool Released() {
        std::lock_guard lock(watch.mutex);
        return watch.released;
    }

    CWatchedSocketFactory& watch;
    std::atomic<bool> interrupted{false};
};

std::unique_ptr<platform::IDatagramSocket> CWatchedSocketFactory::Wrap(
    std::unique_ptr<platform::IDatagramSocket> socket) {
    // The socket keeps a reference to this factory, which must therefore outlive it.
    return std::make_unique<Socket>(std::move(socket), *this);
}

bool CWatchedSocketFactory::WaitIdle(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // Both conditions matter: with count 2, taken reaches 2 while the second datagram is still
    // being handled, and waiting rises only when the thread comes back to wait. False when the
    // limit passes first.
    return changed.wait_for(lock, limit, [&] { return waiting > 0 && taken >= count; });
}

std::size_t CWatchedSocketFactory::Waits() {
    std::lock_guard lock(mutex);
    return waits;
}

std::size_t CWatchedSocketFactory::Taken() {
    std::lock_guard lock(mutex);
    return taken;
}

void CWatchedSocketFactory::ReleaseHolds() {
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
}

class CCappedBufferSocketFactory::Socket final : public CForwardingSocket {
public:
    Socket(std::unique_ptr<platform::IDatagramSocket> inner, int mostBytes)
        : CForwardingSocket(std::move(inner)), mostBytes(mostBytes) {}
    int RequestReceiveBuffer(int bytes) override {
        // With a cap of 212992, a request for 1000000 becomes 212992 and one for 65536 passes
        // unchanged.
        return Inner().RequestReceiveBuffer(std::min(bytes, mostBytes));
    }

private:
    const int mostBytes;
};

std::unique_ptr<platform::IDatagramSocket> CCappedBufferSocketFactory::Wrap(
    std::unique_ptr<platform::IDatagramSocket> socket) {
    return std::make_unique<Socket>(std::move(socket), mostBytes);
}

class CDiscardingSocketFactory::Socket final : public CForwardingSocket {
public:
    Socket(std::unique_ptr<platform::IDatagramSocket> inner, CDiscardingSocketFactory& owner)
        : CForwardingSocket(std::move(inner)), owner(owner) {}
    Outcome SendTo(std::span<const std::uint8_t> datagram, std::uint32_t address,
                   std::uint16_t) override {
        if (owner.refuseSends) return Outcome::Failed("Network is unreachable");
        std::lock_guard lock(owner.mutex);
        owner.last[address].assign(datagram.begin(), datagram.end());
        ++owner.sent;
        return Outcome::Done();
    }

private:
    CDiscardingSocketFactory& owner;
};

std::vector<std::uint8_t> CDiscardingSocketFactory::LastTo(std::uint32_t address) {
    std::lock_guard lock(mutex);
    const auto found = last.find(address);
    return found == last.end() ? std::vector<std::uint8_t>{} : found->second;
}

std::size_t CDiscardingSocketFactory::Sent() {
    std::lock_guard lock(mutex);
    return sent;
}

std::unique_ptr<platform::IDatagramSocket> CDiscardingSocketFactory::Wrap(
    std::unique_ptr<platform::IDatagramSocket> socket) {
    return std::make_unique<Socket>(std::move(socket), *this);
}

}  // namespace korvane::test
