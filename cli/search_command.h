// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "cli/command_context.h"
#include "protocol/discovery_packet.h"
#include "protocol/discovery_peer.h"

namespace korvane::cli {

enum class OutputFormat { Table, Json, Csv };

struct SearchOptions {
    std::chrono::milliseconds wait{3000};
    OutputFormat format = OutputFormat::Table;
    bool pretty = false;    // indented JSON
    bool stream = false;    // one JSON object per line as each device answers
    std::size_t count = 0;  // end once this many are listed; 0: collect for the whole wait
};
int RunSearch(CommandContext& context, const SearchOptions& options);
// What RunSearch prints for these replies, taken in this order (elapsed from the call).
std::string RenderReplies(std::span<const DiscoveryPacket> replies, OutputFormat format);

struct SetAddressRequest {
    // As typed: --mac in any usual spelling, --ip with an optional /len, --mask "" when the
    // length gives it.
    std::string mac, ip, mask, gateway, dns;
    std::chrono::milliseconds wait{0};  // 0: do not wait for the notice
    bool verify = false;                // after the notice, search until the device answers
    bool force = false;                 // no plausibility warnings
};
int RunSetAddress(CommandContext& context, const SetAddressRequest& request);

}  // namespace korvane::cli
