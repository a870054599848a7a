// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace korvane::platform {

// Outcome of one receive. `bytes` > 0 only for a datagram that fit the buffer whole; a truncated
// or empty datagram, or an error, reports ok == false and leaves the source at 0.
struct ReceiveResult {
    bool ok = false;
    std::size_t bytes = 0;
    std::uint32_t sourceAddress = 0;  // IPv4, host byte order
    std::uint16_t sourcePort = 0;     // host byte order
};

// One IPv4 UDP socket in blocking mode whose owner never blocks in a receive: it asks
// DatagramPending or WaitReadable first.
class IDatagramSocket {
public:
    virtual ~IDatagramSocket() = default;

    // Wildcard address, no address reuse: fails while another socket holds the port.
    virtual bool Bind(std::uint16_t port) = 0;
    virtual bool EnableBroadcast() = 0;
    // Asks for a receive buffer of at least `bytes`; returns what the system granted.
    virtual int RequestReceiveBuffer(int bytes) = 0;

    // True when a datagram (an empty one included) can be received without blocking.
    virtual bool DatagramPending() = 0;
    // Waits until a datagram is pending, `timeout` passes or Interrupt is called.
    virtual bool WaitReadable(std::chrono::milliseconds timeout) = 0;
    // Ends the current and every later WaitReadable at once; safe from any thread.
    virtual void Interrupt() = 0;

    // Takes exactly one datagram; at most buffer.size() bytes land in the buffer.
    virtual ReceiveResult ReceiveFrom(std::span<std::uint8_t> buffer) = 0;
    // Sends to 255.255.255.255:port. A send may run on another thread than the receives.
    virtual bool SendBroadcast(std::span<const std::uint8_t> datagram, std::uint16_t port) = 0;
};

class ISocketFactory {
public:
    virtual ~ISocketFactory() = default;
    // nullptr when the system refuses a socket.
    virtual std::unique_ptr<IDatagramSocket> CreateUdpSocket() = 0;
};

}  // namespace korvane::platform
