// SPDX-License-Identifier: MIT
#include "cli/set_address_command.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/address_text.h"
#include "cli/address_args.h"
#include "cli/endpoint.h"
#include "cli/output.h"
#include "manager/device_roster.h"

namespace korvane::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Between the searches that look for the device's new settings.
constexpr auto kVerifyPass = std::chrono::milliseconds(1000);

int UsageError(CommandContext& context, const std::string& message) {
    std::fprintf(context.err, "korvanectl: %s\n", message.c_str());
    return kExitUsage;
}

// What the device must answer with once it took the change. Not the DNS server: a device
// applies a DNS text only in its own list form, so one server leaves its servers as they were.
struct ExpectedSettings {
    std::string mac, ip, mask, gateway;

    bool MatchedBy(const FoundDevice& d) const {
        // A device without a default route may report no gateway at all.
        const bool gatewayMatches =
            d.gateway == gateway || (gateway == "0.0.0.0" && d.gateway.empty());
        return d.mac == mac && d.ip == ip && d.mask == mask && gatewayMatches;
    }
};

// The receive thread's view of the device being changed.
class CChangeWatcher {
public:
    struct State {
        std::optional<long long> appliedAfter, verifiedAfter;  // ms from the request
        std::optional<FoundDevice> lastAnswer;                 // the device's, once applied
        int otherNotices = 0;
    };

    CChangeWatcher(platform::ISleeper& sleeper, ExpectedSettings expected, std::uint32_t newIp,
                   bool verify)
        : sleeper(sleeper), expected(std::move(expected)), newIp(newIp), verify(verify) {}

    void OnNotice(std::uint32_t source) {
        std::lock_guard lock(mutex);
        // The notice names no device; the one just changed sends it from its new address.
        if (source != newIp) {
            ++state.otherNotices;
            return;
        }
        if (state.appliedAfter) return;
        state.appliedAfter = Since();
        if (!verify) sleeper.Wake();
    }

    static void OnReply(void* context, const DiscoveryPacket& packet) {
        static_cast<CChangeWatcher*>(context)->Add(ShownDevice(ListedDeviceOf(packet)));
    }

    State Now() {
        std::lock_guard lock(mutex);
        return state;
    }

private:
    void Add(const FoundDevice& d) {
        std::lock_guard lock(mutex);
        if (!state.appliedAfter || state.verifiedAfter || d.mac != expected.mac) return;
        state.lastAnswer = d;
        if (!expected.MatchedBy(d)) return;
        state.verifiedAfter = Since();
        sleeper.Wake();
    }

    long long Since() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }

    platform::ISleeper& sleeper;
    const ExpectedSettings expected;
    const std::uint32_t newIp;
    const bool verify;
    const Clock::time_point start = Clock::now();
    std::mutex mutex;
    State state;
};

std::string SettingsText(const FoundDevice& d) {
    return "ip " + Printable(d.ip) + ", mask " + Printable(d.mask) + ", gateway " +
           Printable(d.gateway) + ", dns " + Printable(d.dns);
}

}  // namespace

int RunSetAddress(CommandContext& context, const SetAddressRequest& request) {
    const std::optional<std::string> mac = NormaliseMac(request.mac);
    if (!mac) {
        return UsageError(context, "--mac: '" + Printable(request.mac) +
                                       "' is not a MAC address; expected six pairs of "
                                       "hexadecimal digits: " +
                                       kMacForms);
    }
    const std::optional<AddressAndPrefix> ip = SplitPrefix(request.ip);
    if (!ip) {
        return UsageError(context, "--ip: '" + Printable(request.ip) +
                                       "': the prefix length after '/' must be 0 to 32");
    }
    std::string mask = request.mask;
    if (ip->mask) {
        if (!mask.empty() && ParseIpv4(mask) != ParseIpv4(*ip->mask)) {
            return UsageError(context, "--ip " + Printable(request.ip) + " gives mask " +
                                           *ip->mask + " but --mask is '" + Printable(mask) + "'");
        }
        mask = *ip->mask;
    } else if (mask.empty()) {
        return UsageError(context, "--mask is required unless --ip gives a prefix length (A/len)");
    }
    const std::array<std::pair<const char*, const std::string*>, 4> fields = {
        {{"--ip", &ip->address},
         {"--mask", &mask},
         {"--gateway", &request.gateway},
         {"--dns", &request.dns}}};
    std::array<std::array<int, 4>, 4> octets{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto parsed = ParseDottedDecimal(*fields[i].second);
        if (!parsed) {
            return UsageError(context, std::string(fields[i].first) + ": '" +
                                           Printable(*fields[i].second) +
                                           "' is not a dotted-quad IPv4 address");
        }
        octets[i] = *parsed;
    }
    if (request.verify && request.wait.count() <= 0) {
        return UsageError(context, "--verify needs --wait SECONDS above 0");
    }
    const std::uint32_t newIp = *ParseIpv4(ip->address);
    if (!request.force) {
        // Sent all the same: the window checks none of this, and a device takes it.
        for (const std::string& warning :
             PlausibilityWarnings(newIp, *ParseIpv4(mask), *ParseIpv4(request.gateway))) {
            std::fprintf(context.err,
                         "korvanectl: warning: %s (sent all the same; --force silences this)\n",
                         warning.c_str());
        }
    }

    const auto interfaces = ResolveInterfaces(context);
    if (!interfaces) return kExitUsage;
    const auto relays = ResolveRelays(context, request.route);
    if (!relays) return kExitUsage;
    const bool local = !request.route.noLocal;

    const std::string newIpText = FormatDottedQuad(octets[0]);
    // Declared before the endpoint, whose receive thread reaches it until it stops.
    CChangeWatcher watcher(
        context.sleeper,
        {*mac, newIpText, FormatDottedQuad(octets[1]), FormatDottedQuad(octets[2])}, newIp,
        request.verify);
    CManagerEndpoint endpoint(context.sockets);
    endpoint.noticeHandler = [&](const DiscoveryPacket&, std::uint32_t source) {
        watcher.OnNotice(source);
    };
    endpoint.replyHandler = &CChangeWatcher::OnReply;
    endpoint.replyContext = &watcher;
    std::unique_ptr<CRelayClient> client;
    if (!relays->empty()) {
        // Through a relay the device's own address is in the envelope, not the datagram's.
        client = std::make_unique<CRelayClient>(
            endpoint, *relays,
            [&watcher](const DiscoveryPacket& packet, std::uint32_t device, const std::string&) {
                const std::int32_t command = packet.CommandValue();
                if (command == static_cast<std::int32_t>(Command::AddressApplied)) {
                    watcher.OnNotice(device);
                } else if (command == static_cast<std::int32_t>(Command::SearchReply)) {
                    CChangeWatcher::OnReply(&watcher, packet);
                }
            });
        client->Attach();
    }
    if (!OpenEndpoint(context, endpoint, *interfaces)) return kExitFailure;
    if (!SendEverywhere(context, endpoint, client.get(),
                        BuildSetAddress(*mac, octets[0], octets[1], octets[2], octets[3]),
                        "SetAddress", local)) {
        return kExitFailure;
    }
    if (request.wait.count() <= 0) {
        std::fprintf(context.out, "SetAddress sent to %s\n", mac->c_str());
        return kExitOk;
    }
    if (!request.verify) {
        WaitKeepingRelays(context, client.get(), request.wait,
                          [&watcher] { return watcher.Now().appliedAfter.has_value(); });
    } else {
        // Searches begin once the notice is in: before that the device still has its old address.
        for (auto left = request.wait; left.count() > 0 && !watcher.Now().verifiedAfter;) {
            if (watcher.Now().appliedAfter) {
                if (!SendEverywhere(context, endpoint, client.get(), BuildSearchRequest(),
                                    "search request", local)) {
                    return kExitFailure;
                }
            } else if (client) {
                // The relay's window for the change stays open until the notice comes.
                client->KeepAlive();
            }
            const auto pass = std::min(left, kVerifyPass);
            context.sleeper.Sleep(pass);
            left -= pass;
        }
    }
    ReportSilentRelays(context, client.get());
    const CChangeWatcher::State state = watcher.Now();
    const std::string seconds = SecondsText(request.wait);
    if (!state.appliedAfter) {
        std::fprintf(context.err, "korvanectl: no AddressApplied notice from %s within %s s",
                     newIpText.c_str(), seconds.c_str());
        if (state.otherNotices > 0) {
            std::fprintf(context.err, " (%d from other addresses ignored)", state.otherNotices);
        }
        std::fprintf(context.err, "\n");
        return kExitTimedOut;
    }
    std::fprintf(context.out, "AddressApplied received from %s after %lld ms\n", newIpText.c_str(),
                 *state.appliedAfter);
    if (!request.verify) return kExitOk;
    if (!state.verifiedAfter) {
        const std::string last =
            state.lastAnswer ? "last answer: " + SettingsText(*state.lastAnswer) : "no answer";
        std::fprintf(context.err,
                     "korvanectl: %s did not answer with the new settings within %s s (%s)\n",
                     mac->c_str(), seconds.c_str(), last.c_str());
        return kExitTimedOut;
    }
    std::fprintf(context.out, "%s answers with the new settings after %lld ms\n", mac->c_str(),
                 *state.verifiedAfter);
    return kExitOk;
}

}  // namespace korvane::cli
