// SPDX-License-Identifier: MIT
#include "cli/endpoint.h"

#include <algorithm>
#include <string>

#include "base/utf.h"
#include "cli/output.h"

namespace korvane::cli {

std::optional<std::vector<std::uint32_t>> ResolveInterfaces(CommandContext& context) {
    std::vector<std::uint32_t> indexes;
    if (context.interfaces.empty()) return indexes;
    const std::vector<platform::BroadcastInterface> known = context.sockets.BroadcastInterfaces();
    for (const std::string& name : context.interfaces) {
        const auto match = std::find_if(known.begin(), known.end(),
                                        [&](const auto& entry) { return entry.name == name; });
        if (match == known.end()) {
            std::string names;
            for (const auto& entry : known) names += (names.empty() ? "" : ", ") + entry.name;
            std::fprintf(context.err,
                         "korvanectl: --interface: '%s' is not an up IPv4 interface that can "
                         "broadcast (there are: %s)\n",
                         Printable(name).c_str(), names.empty() ? "none" : names.c_str());
            return std::nullopt;
        }
        if (std::find(indexes.begin(), indexes.end(), match->index) == indexes.end()) {
            indexes.push_back(match->index);
        }
    }
    return indexes;
}

bool OpenEndpoint(CommandContext& context, CManagerEndpoint& endpoint,
                  const std::vector<std::uint32_t>& interfaces) {
    endpoint.sendInterfaces = interfaces;
    endpoint.threadStarter = context.threadStarter;
    const bool opened = endpoint.OpenManagerEndpoint([&](const std::u16string& message) {
        std::fprintf(context.err,
                     "korvanectl: %s (no UDP port of the manager's sequence 5000 to 7730 could "
                     "be bound)\n",
                     Utf16ToUtf8(message).c_str());
    });
    if (opened && context.verbose) {
        std::fprintf(context.err, "korvanectl: bound UDP port %d, receive buffer %d bytes\n",
                     endpoint.BoundPort(), endpoint.ReceiveBufferBytes());
    }
    if (!endpoint.ThreadFailure().empty()) {
        std::fprintf(context.err, "korvanectl: cannot start the receive thread: %s\n",
                     endpoint.ThreadFailure().c_str());
    }
    return opened;
}

bool SendRequest(CommandContext& context, CManagerEndpoint& endpoint, const DiscoveryPacket& packet,
                 const char* what) {
    const platform::SendOutcome outcome = endpoint.SendToDevices(packet);
    if (!outcome) {
        std::fprintf(context.err, "korvanectl: %s not sent: %s\n", what, outcome.reason().c_str());
        return false;
    }
    if (context.verbose) {
        std::string names;
        for (const auto& name : outcome.value()) names += (names.empty() ? "" : ", ") + name;
        if (names.empty()) {
            std::fprintf(context.err,
                         "korvanectl: sent where the routing table leads (no broadcast "
                         "interface found)\n");
        } else {
            std::fprintf(context.err, "korvanectl: sent on %s\n", names.c_str());
        }
    }
    return true;
}

}  // namespace korvane::cli
