// SPDX-License-Identifier: MIT
#pragma once

#include "platform/adapter_table.h"
#include "platform/datagram_socket.h"
#include "platform/network_shell.h"
#include "platform/profile_files.h"
#include "platform/rebooter.h"
#include "platform/registry.h"
#include "platform/sleeper.h"
#include "protocol/discovery_peer.h"

namespace korvane {

// What the device side needs of its host; owned by the caller and outliving the responder.
struct ResponderServices {
    platform::ISocketFactory& sockets;
    platform::IProfileFiles& profiles;
    platform::IRegistry& registry;
    platform::IAdapterTable& adapters;
    platform::INetworkShell& shell;
    platform::IRebooter& rebooter;
    platform::ISleeper& sleeper;  // the loop's passes and the address-application pauses
};

// The device side of the protocol (work in progress: the device-side issue fills this in).
class CResponder final : public CDiscoveryPeer {
public:
    explicit CResponder(const ResponderServices& services);
    ~CResponder() override;

    // Reads the configuration, binds the port and starts the worker; a second call while the
    // worker runs does nothing.
    void StartResponder();
};

}  // namespace korvane
