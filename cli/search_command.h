// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/datagram_socket.h"
#include "platform/sleeper.h"

namespace korvane::cli {

enum class OutputFormat { Table, Json, Csv };

// One listed device, its texts as the window shows them.
struct FoundDevice {
    std::string mac, ip, mask, gateway, dns;
    std::chrono::milliseconds elapsed{0};
};

struct CommandContext {
    platform::ISocketFactory& sockets;
    platform::ISleeper& sleeper;
    std::FILE* out;
    std::FILE* err;
    bool verbose = false;
};

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

int RunSearch(CommandContext& context, std::chrono::milliseconds wait, OutputFormat format);

struct SetAddressRequest {
    std::string mac, ip, mask, gateway, dns;
    std::chrono::milliseconds wait{0};  // 0: do not wait for the notice
};
int RunSetAddress(CommandContext& context, const SetAddressRequest& request);

// Rendering of a finished search; exposed for the tests.
std::string RenderDevices(const std::vector<FoundDevice>& devices, OutputFormat format);

}  // namespace korvane::cli
