// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/datagram_socket.h"
#include "tests/support/wait.h"

namespace korvane::test {

// Passes every call on to the socket it wraps; a decorator overrides only what it watches.
class CForwardingSocket : public platform::IDatagramSocket {
public:
    explicit CForwardingSocket(std::unique_ptr<platform::IDatagramSocket> inner)
        : inner(std::move(inner)) {}

    Outcome Bind(std::uint16_t port) override { return inner->Bind(port); }
    Outcome EnableBroadcast() override { return inner->EnableBroadcast(); }
    int RequestReceiveBuffer(int bytes) override { return inner->RequestReceiveBuffer(bytes); }
    bool DatagramPending() override { return inner->DatagramPending(); }
    bool WaitReadable(std::chrono::milliseconds timeout) override {
        return inner->WaitReadable(timeout);
    }
    void Interrupt() override { inner->Interrupt(); }
    platform::ReceiveResult ReceiveFrom(std::span<std::uint8_t> buffer) override {
        return inner->ReceiveFrom(buffer);
    }
    platform::SendOutcome SendBroadcast(std::span<const std::uint8_t> datagram, std::uint16_t port,
                                        std::span<const std::uint32_t> interfaces) override {
        return inner->SendBroadcast(datagram, port, interfaces);
    }
    Outcome SendTo(std::span<const std::uint8_t> datagram, std::uint32_t address,
                   std::uint16_t port) override {
        return inner->SendTo(datagram, address, port);
    }

protected:
    platform::IDatagramSocket& Inner() { return *inner; }

private:
    std::unique_ptr<platform::IDatagramSocket> inner;
};

// Makes the sockets of `inner` and wraps each one; a refused socket stays refused.
class CDecoratingSocketFactory : public platform::ISocketFactory {
public:
    explicit CDecoratingSocketFactory(platform::ISocketFactory& inner) : inner(inner) {}
    Result<std::unique_ptr<platform::IDatagramSocket>> CreateUdpSocket() final {
        auto socket = inner.CreateUdpSocket();
        if (!socket) return socket.outcome();
        return Wrap(std::move(socket).value());
    }
    std::vector<platform::BroadcastInterface> BroadcastInterfaces() override {
        return inner.BroadcastInterfaces();
    }

protected:
    virtual std::unique_ptr<platform::IDatagramSocket> Wrap(
        std::unique_ptr<platform::IDatagramSocket> socket) = 0;

private:
    platform::ISocketFactory& inner;
};

// Sockets of `inner` that let a test see what the thread polling them is doing: how many
// datagrams it has taken and whether it is inside WaitReadable. With `holdWaits`, a wait never
// ends by its timeout, only by a datagram or Interrupt: a stop that forgets to interrupt the
// wait then hangs instead of merely taking one pass longer.
class CWatchedSocketFactory final : public CDecoratingSocketFactory {
public:
    explicit CWatchedSocketFactory(platform::ISocketFactory& inner, bool holdWaits = false)
        : CDecoratingSocketFactory(inner), holdWaits(holdWaits) {}

    // Waits until a thread is inside WaitReadable after `taken` datagrams or more were taken:
    // everything taken until then has been handled by the polling thread.
    bool WaitIdle(std::size_t taken = 0, std::chrono::milliseconds limit = kWaitLimit);
    // WaitReadable calls begun so far.
    std::size_t Waits();
    std::size_t Taken();
    // Ends every held wait from now on (lets a faulty stop finish so that the test can report it).
    void ReleaseHolds();

private:
    class Socket;
    std::unique_ptr<platform::IDatagramSocket> Wrap(
        std::unique_ptr<platform::IDatagramSocket> socket) override;

    const bool holdWaits;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t waits = 0;
    std::size_t waiting = 0;
    std::size_t taken = 0;
    bool released = false;
};

// Sockets of `inner` whose receive buffer request is cut to `mostBytes`: what an unprivileged
// process gets where the system's limit is that (Debian's default net.core.rmem_max, 212992,
// which the kernel then doubles for its own accounting).
class CCappedBufferSocketFactory final : public CDecoratingSocketFactory {
public:
    static constexpr int kDebianDefaultLimit = 212992;
    explicit CCappedBufferSocketFactory(platform::ISocketFactory& inner,
                                        int mostBytes = kDebianDefaultLimit)
        : CDecoratingSocketFactory(inner), mostBytes(mostBytes) {}

private:
    class Socket;
    std::unique_ptr<platform::IDatagramSocket> Wrap(
        std::unique_ptr<platform::IDatagramSocket> socket) override;

    const int mostBytes;
};

// Sockets of `inner` whose unicasts go nowhere but the last one to each address is kept: for
// runs of millions of envelopes, every one of which the fake network would keep. With
// `refuseSends` a unicast fails as an unreachable network makes it fail.
class CDiscardingSocketFactory final : public CDecoratingSocketFactory {
public:
    using CDecoratingSocketFactory::CDecoratingSocketFactory;

    // The last datagram sent to `address` (empty: none), and how many were sent at all.
    std::vector<std::uint8_t> LastTo(std::uint32_t address);
    std::size_t Sent();
    std::atomic<bool> refuseSends{false};

private:
    class Socket;
    std::unique_ptr<platform::IDatagramSocket> Wrap(
        std::unique_ptr<platform::IDatagramSocket> socket) override;

    std::mutex mutex;
    std::map<std::uint32_t, std::vector<std::uint8_t>> last;
    std::size_t sent = 0;
};

// Destroys `owner` while `held` holds its waits: true when that returned, which it does only when
// the destruction interrupted the wait instead of waiting out the pass.
template <typename Owner>
bool DestroyingInterruptsTheWait(std::unique_ptr<Owner>& owner, CWatchedSocketFactory& held) {
    return ReturnsWithin([&] { owner.reset(); }, [&] { held.ReleaseHolds(); });
}

}  // namespace korvane::test
