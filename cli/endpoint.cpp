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
        const bool english =
            context.language != UiLanguage::Chinese && message == kPortFailureMessage;
        std::fprintf(context.err,
                     "korvanectl: %s (no UDP port of the manager's sequence 5000 to 7730 could "
                     "be bound)\n",
                     Utf16ToUtf8(english ? kPortFailureMessageEnglish : message).c_str());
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

std::optional<std::vector<RelayTarget>> ResolveRelays(CommandContext& context,
                                                      const RelayRoute& route) {
    std::vector<RelayTarget> targets;
    for (const std::string& text : route.via) {
        const auto target = ParseRelayTarget(text);
        if (!target) {
            std::fprintf(context.err,
                         "korvanectl: --via: '%s' is not a relay's IPv4 address with an optional "
                         "port (A.B.C.D or A.B.C.D:PORT)\n",
                         Printable(text).c_str());
            return std::nullopt;
        }
        targets.push_back(*target);
    }
    if (route.noLocal && targets.empty()) {
        std::fprintf(context.err, "korvanectl: --no-local needs at least one --via\n");
        return std::nullopt;
    }
    return targets;
}

bool SendEverywhere(CommandContext& context, CManagerEndpoint& endpoint, CRelayClient* relays,
                    const DiscoveryPacket& packet, const char* what, bool local) {
    bool sentLocally = false;
    if (local) {
        if (relays == nullptr) return SendRequest(context, endpoint, packet, what);
        // With relays a local failure is one way of several: said, not fatal.
        sentLocally = SendRequest(context, endpoint, packet, what);
    }
    if (relays == nullptr) return sentLocally;
    const std::vector<std::string> failures = relays->Send(packet);
    for (const std::string& failure : failures) {
        std::fprintf(context.err, "korvanectl: %s not sent to %s\n", what, failure.c_str());
    }
    return sentLocally || failures.size() < relays->Count();
}

void WaitKeepingRelays(CommandContext& context, CRelayClient* relays,
                       std::chrono::milliseconds wait, const std::function<bool()>& done) {
    if (relays == nullptr) {
        context.sleeper.Sleep(wait);
        return;
    }
    constexpr auto kKeepAlive = std::chrono::milliseconds(1000);
    const auto end = context.sleeper.Now() + wait;
    // On a fixed beat, whatever each sleep took: one keep-alive a second, never a burst.
    auto beat = context.sleeper.Now() + kKeepAlive;
    for (auto now = context.sleeper.Now(); now < end && !(done && done());
         now = context.sleeper.Now()) {
        if (now >= beat) {
            relays->KeepAlive();
            beat += kKeepAlive;
            continue;
        }
        // Rounded up: a sleep of 0 ms would spin.
        context.sleeper.Sleep(
            std::chrono::ceil<std::chrono::milliseconds>(std::min(beat, end) - now));
    }
}

std::vector<std::string> RelayLines(CommandContext& context, CRelayClient* relays) {
    std::vector<std::string> lines;
    if (relays == nullptr) return lines;
    for (const RelayOutcome& outcome : relays->Outcomes()) {
        if (context.verbose || outcome.what != RelayOutcome::What::Answered) {
            lines.push_back(outcome.Line());
        }
    }
    return lines;
}

void ReportRelays(CommandContext& context, CRelayClient* relays) {
    for (const std::string& line : RelayLines(context, relays)) {
        std::fprintf(context.err, "korvanectl: %s\n", line.c_str());
    }
}

}  // namespace korvane::cli
