// SPDX-License-Identifier: MIT
#include "cli/search_command.h"

#include <memory>
#include <string>
#include <vector>

#include "cli/address_args.h"
#include "cli/endpoint.h"
#include "cli/reply_collector.h"

namespace korvane::cli {

int RunSearch(CommandContext& context, const SearchOptions& options) {
    const auto interfaces = ResolveInterfaces(context);
    if (!interfaces) return kExitUsage;
    const auto relays = ResolveRelays(context, options.route);
    if (!relays) return kExitUsage;
    const bool viaRelays = !relays->empty();
    // Declared before the endpoint: the receive thread, stopped with it, reaches the collector.
    CReplyCollector collector(&context.sleeper, options.count,
                              options.stream ? context.out : nullptr, viaRelays);
    std::vector<std::string> relayLines;
    {
        CManagerEndpoint endpoint(context.sockets);
        endpoint.sourcedReplyHandler = [&collector](const DiscoveryPacket& packet,
                                                    std::uint32_t source) {
            collector.OnReplyFrom(packet, source);
        };
        std::unique_ptr<CRelayClient> client;
        if (viaRelays) {
            client = std::make_unique<CRelayClient>(
                endpoint, context.sleeper, *relays,
                [&collector](const DiscoveryPacket& packet, std::uint32_t device,
                             const std::string& via) {
                    if (packet.CommandValue() == static_cast<std::int32_t>(Command::SearchReply)) {
                        collector.OnRelayedReply(packet, via, device);
                    }
                });
            client->Attach();
        }
        if (!OpenEndpoint(context, endpoint, *interfaces)) return kExitFailure;
        collector.MarkRequest();
        if (!SendEverywhere(context, endpoint, client.get(), BuildSearchRequest(),
                            "search request", !options.route.noLocal)) {
            return kExitFailure;
        }
        WaitKeepingRelays(context, client.get(), options.wait,
                          [&collector] { return collector.Complete(); });
        relayLines = RelayLines(context, client.get());
    }
    // The receive thread has ended: nothing is streamed after this.
    for (const std::string& line : relayLines) {
        std::fprintf(context.err, "korvanectl: %s\n", line.c_str());
    }
    const std::vector<FoundDevice> devices = collector.Devices();
    if (const std::size_t dropped = collector.Dropped(); dropped > 0) {
        std::fprintf(context.err,
                     "korvanectl: listed the first %zu devices; %zu further replies with new MAC "
                     "texts dropped\n",
                     kMostDevicesPerSearch, dropped);
    }
    if (!options.stream) {
        const std::string text =
            RenderDevices(devices, options.format, options.pretty, viaRelays);
        std::fwrite(text.data(), 1, text.size(), context.out);
    }
    // Each is listed all the same: a row per MAC text, whatever address it shares.
    for (const std::string& warning : SharedAddressWarnings(devices)) {
        std::fprintf(context.err, "korvanectl: %s\n", warning.c_str());
    }
    for (const std::string& warning : collector.SecondSourceWarnings()) {
        std::fprintf(context.err, "korvanectl: %s\n", warning.c_str());
    }
    const std::string seconds = SecondsText(options.wait);
    if (devices.empty()) {
        // An empty segment is an answer; only a count asked for and not reached is not.
        std::fprintf(context.err, "korvanectl: no device answered within %s s\n", seconds.c_str());
        return options.count == 0 ? kExitOk : kExitTimedOut;
    }
    if (devices.size() < options.count) {
        std::fprintf(context.err, "korvanectl: %zu of %zu devices answered within %s s\n",
                     devices.size(), options.count, seconds.c_str());
        return kExitTimedOut;
    }
    return kExitOk;
}

}  // namespace korvane::cli
