// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/outcome.h"

namespace korvane::platform {

// Outcome of one receive. `bytes` > 0 only for a datagram that fit the buffer whole; a truncated
// or empty datagram, or an error, reports ok == false and leaves the source at 0.
struct ReceiveResult {
    bool ok = false;
    std::size_t bytes = 0;
    std::uint32_t sourceAddress = 0;   // IPv4, host byte order
    std::uint16_t sourcePort = 0;      // host byte order
    std::uint32_t interfaceIndex = 0;  // where it arrived; 0 when the system did not say
};

// An up IPv4 interface of the host that can broadcast.
struct BroadcastInterface {
    std::uint32_t index = 0;
    std::string name;
    std::vector<std::uint32_t> addresses{};  // its own IPv4 addresses, host byte order
};

// What one broadcast did. A limited broadcast leaves through one interface at a time, and
// without a route only through one named to the system, so a send names them: done with the
// interfaces it left through (none when the routing table chose the way), or, when it left
// through none, the system's reason.
using SendOutcome = Result<std::vector<std::string>>;

// One broadcast out of each of `targets` in turn, or where the routing table leads when there
// is none. `sendOut(index)` sends out of interface `index` (0: the routing table's way) and
// gives 0 or the system's error code; `reason(code)` words such a code.
template <typename SendOut, typename Reason>
SendOutcome SendOnEach(const std::vector<BroadcastInterface>& targets, SendOut sendOut,
                       Reason reason) {
    if (targets.empty()) {
        const int error = sendOut(std::uint32_t{0});
        if (error != 0) return Outcome::Failed(reason(error));
        return std::vector<std::string>{};
    }
    std::vector<std::string> through;
    std::string lastError;
    for (const BroadcastInterface& target : targets) {
        const int error = sendOut(target.index);
        if (error == 0) {
            through.push_back(target.name);
        } else {
            lastError = target.name + ": " + reason(error);
        }
    }
    if (through.empty()) return Outcome::Failed(lastError);
    return through;
}

// One IPv4 UDP socket in blocking mode whose owner never blocks in a receive: it asks
// DatagramPending or WaitReadable first.
class IDatagramSocket {
public:
    virtual ~IDatagramSocket() = default;

    // Wildcard address, no address reuse: fails while another socket holds the port.
    virtual Outcome Bind(std::uint16_t port) = 0;
    virtual Outcome EnableBroadcast() = 0;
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
    // Sends to 255.255.255.255:port once out of each interface of `interfaces` (indexes). With
    // none named: once out of every up IPv4 interface that can broadcast, and where the host
    // has none, once where its routing table sends it. A send may run on another thread than
    // the receives.
    virtual SendOutcome SendBroadcast(std::span<const std::uint8_t> datagram, std::uint16_t port,
                                      std::span<const std::uint32_t> interfaces = {}) = 0;
    // Sends to one IPv4 host (host byte order) where the routing table leads; the system's
    // reason when the datagram did not leave whole.
    virtual Outcome SendTo(std::span<const std::uint8_t> datagram, std::uint32_t address,
                           std::uint16_t port) = 0;
};

class ISocketFactory {
public:
    virtual ~ISocketFactory() = default;
    // A socket, or why the system refused one.
    virtual Result<std::unique_ptr<IDatagramSocket>> CreateUdpSocket() = 0;
    // The host's interfaces that a broadcast can leave through now, in the system's order.
    virtual std::vector<BroadcastInterface> BroadcastInterfaces() = 0;
};

}  // namespace korvane::platform
