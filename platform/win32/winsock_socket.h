// SPDX-License-Identifier: MIT
#pragma once

#include "platform/datagram_socket.h"

namespace korvane::platform {

// Winsock 2.2 sockets: each socket starts the library once and cleans it up once. The wait is
// WSAEventSelect's read event together with an event of its own for Interrupt; whether a
// datagram is pending is asked with select, never with FIONREAD, which under Wine gives the
// next datagram's size (0 for an empty one).
class CWinsockSocketFactory final : public ISocketFactory {
public:
    Result<std::unique_ptr<IDatagramSocket>> CreateUdpSocket() override;
    std::vector<BroadcastInterface> BroadcastInterfaces() override;
};

}  // namespace korvane::platform
