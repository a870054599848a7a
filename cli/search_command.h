// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "platform/datagram_socket.h"
#include "platform/sleeper.h"
#include "protocol/discovery_packet.h"
#include "protocol/discovery_peer.h"

namespace korvane::cli {

enum class OutputFormat { Table, Json, Csv };

struct CommandContext {
    platform::ISocketFactory& sockets;
    platform::ISleeper& sleeper;
    std::FILE* out;
    std::FILE* err;
    bool verbose = false;
    // Names given with --interface; none: every interface that can broadcast.
    std::vector<std::string> interfaces;
    // How the endpoint starts its receive thread; empty: std::thread.
    ThreadStarter threadStarter;
};

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int RunSearch(CommandContext& context, std::chrono::milliseconds wait, OutputFormat format);
// What RunSearch prints for these replies, taken in this order (elapsed from the call).
std::string RenderReplies(std::span<const DiscoveryPacket> replies, OutputFormat format);

struct SetAddressRequest {
    std::string mac, ip, mask, gateway, dns;
    std::chrono::milliseconds wait{0};  // 0: do not wait for the notice
};
int RunSetAddress(CommandContext& context, const SetAddressRequest& request);

}  // namespace korvane::cli
