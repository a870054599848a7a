// SPDX-License-Identifier: MIT
#pragma once

#include "platform/datagram_socket.h"

namespace korvane::platform {

// Makes UDP sockets and lists the interfaces a broadcast can leave by; it holds no state.
class CPosixSocketFactory final : public ISocketFactory {
public:
    Result<std::unique_ptr<IDatagramSocket>> CreateUdpSocket() override;
    std::vector<BroadcastInterface> BroadcastInterfaces() override;
};

}  // namespace korvane::platform
