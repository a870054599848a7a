// SPDX-License-Identifier: MIT
#include "cli/search_command.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_set>
#include <vector>

#include "manager/manager_endpoint.h"
#include "base/address_text.h"
#include "base/utf.h"
#include "cli/address_args.h"
#include "common/quenlow_global.h"

namespace korvane::cli {
namespace {

using Clock = std::chrono::steady_clock;

// One listed device, its texts as the window shows them.
struct FoundDevice {
    std::string mac, ip, mask, gateway, dns;
    std::chrono::milliseconds elapsed{0};
};

// The manager reads texts in the ANSI code page, as the window does: what cannot be decoded
// shows as U+FFFD, so every text printed is valid UTF-8.
std::string ShownText(const DiscoveryPacket& packet, TextField field) {
    return Utf16ToUtf8(ConvertAnsiToUnicode(packet.Text(field).c_str()));
}

// Control characters from a device must not drive the terminal or break a line: C0, DEL and
// C1 (which some terminals take as escape sequences), the Unicode line and paragraph
// separators, and the bidirectional controls that would reorder what follows them. The text is
// valid UTF-8.
std::string Printable(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        std::size_t length = u < 0x80 ? 1 : u < 0xE0 ? 2 : u < 0xF0 ? 3 : 4;
        length = std::min(length, text.size() - i);
        const std::string_view unit(text.data() + i, length);
        const bool c1 = length == 2 && u == 0xC2 && static_cast<unsigned char>(unit[1]) < 0xA0;
        const bool separatorOrBidi =
            length == 3 &&
            (unit == "\u2028" || unit == "\u2029" || (unit >= "\u202A" && unit <= "\u202E") ||
             (unit >= "\u2066" && unit <= "\u2069") || unit == "\u200E" || unit == "\u200F");
        const bool arabicMark = unit == "\u061C";
        if (u < 0x20 || u == 0x7F || c1 || separatorOrBidi || arabicMark) {
            out += '?';
        } else {
            out.append(unit);
        }
        i += length;
    }
    return out;
}

std::string CsvField(const std::string& text) {
    const std::string printable = Printable(text);
    if (printable.find_first_of(",\"") == std::string::npos) return printable;
    std::string quoted = "\"";
    for (char c : printable) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// Columns as wide as their longest UTF-8 text in code points.
std::size_t DisplayWidth(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

nlohmann::ordered_json DeviceJson(const FoundDevice& d) {
    // Keys in the table's column order, as a reader of the raw text expects them.
    return {{"mac", d.mac},         {"ip", d.ip},   {"mask", d.mask},
            {"gateway", d.gateway}, {"dns", d.dns}, {"elapsed_ms", d.elapsed.count()}};
}

class CReplyCollector {
public:
    // `limit` 0: no limit. `stream`: where each device goes as one JSON line when it answers.
    // `sleeper`: woken once `limit` devices are listed; may be null when `limit` is 0.
    CReplyCollector(platform::ISleeper* sleeper, std::size_t limit, std::FILE* stream)
        : sleeper(sleeper), limit(limit), stream(stream) {}

    // Elapsed times count from the request, not from the bind.
    void MarkRequest() {
        std::lock_guard lock(mutex);
        start = Clock::now();
    }

    static void OnReply(void* context, const DiscoveryPacket& packet) {
        static_cast<CReplyCollector*>(context)->Add(packet);
    }

    std::vector<FoundDevice> Devices() {
        std::lock_guard lock(mutex);
        return devices;
    }

private:
    void Add(const DiscoveryPacket& packet) {
        const auto arrival = Clock::now();
        FoundDevice device{ShownText(packet, kMacField),  ShownText(packet, kIpField),
                           ShownText(packet, kMaskField), ShownText(packet, kGatewayField),
                           ShownText(packet, kDnsField),  {}};
        std::lock_guard lock(mutex);
        // Replies still queued once the limit is reached are not listed.
        if (limit != 0 && devices.size() >= limit) return;
        device.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - start);
        // First reply wins, compared like the window compares its rows: exact text.
        if (seen.contains(device.mac)) return;
        if (devices.size() >= kMostDevicesPerSearch) {
            ++dropped;
            return;
        }
        seen.insert(device.mac);
        devices.push_back(std::move(device));
        if (stream != nullptr) {
            const std::string line = DeviceJson(devices.back()).dump(-1, ' ', true) + "\n";
            std::fwrite(line.data(), 1, line.size(), stream);
            std::fflush(stream);
        }
        if (limit != 0 && devices.size() == limit && sleeper != nullptr) sleeper->Wake();
    }

public:
    // Replies with a new MAC text that found the list full.
    std::size_t Dropped() {
        std::lock_guard lock(mutex);
        return dropped;
    }

private:
    platform::ISleeper* const sleeper;
    const std::size_t limit;
    std::FILE* const stream;
    std::mutex mutex;
    Clock::time_point start = Clock::now();
    std::unordered_set<std::string> seen;
    std::vector<FoundDevice> devices;
    std::size_t dropped = 0;
};

bool OpenEndpoint(CommandContext& context, CManagerEndpoint& endpoint) {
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

// The indexes of the named interfaces, each once; nullopt (after a usage message) when a name
// is not an interface that can broadcast.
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

// True when the request left through at least one interface; otherwise the reason is on stderr.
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

std::string RenderDevices(const std::vector<FoundDevice>& devices, OutputFormat format,
                          bool pretty) {
    std::string out;
    switch (format) {
        case OutputFormat::Json: {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& d : devices) list.push_back(DeviceJson(d));
            // Escaped as ASCII: DEL and C1 controls would otherwise reach the terminal as they are.
            out = list.dump(pretty ? 2 : -1, ' ', true) + "\n";
            break;
        }
        case OutputFormat::Csv:
            out = "MAC,IP,mask,gateway,dns,elapsed_ms\n";
            for (const auto& d : devices) {
                out += CsvField(d.mac) + ',' + CsvField(d.ip) + ',' + CsvField(d.mask) + ',' +
                       CsvField(d.gateway) + ',' + CsvField(d.dns) + ',' +
                       std::to_string(d.elapsed.count()) + '\n';
            }
            break;
        case OutputFormat::Table: {
            std::vector<std::array<std::string, 5>> rows;
            rows.push_back({"MAC", "IP", "mask", "gateway", "dns"});
            for (const auto& d : devices) {
                rows.push_back({Printable(d.mac), Printable(d.ip), Printable(d.mask),
                                Printable(d.gateway), Printable(d.dns)});
            }
            std::array<std::size_t, 5> widths{};
            for (const auto& row : rows) {
                for (std::size_t c = 0; c < 5; ++c) {
                    widths[c] = std::max(widths[c], DisplayWidth(row[c]));
                }
            }
            for (const auto& row : rows) {
                std::string line;
                for (std::size_t c = 0; c < 5; ++c) {
                    line += row[c];
                    if (c + 1 < 5) line += std::string(widths[c] - DisplayWidth(row[c]) + 2, ' ');
                }
                out += line + '\n';
            }
            break;
        }
    }
    return out;
}

}  // namespace

int RunSearch(CommandContext& context, const SearchOptions& options) {
    const auto interfaces = ResolveInterfaces(context);
    if (!interfaces) return kExitUsage;
    // Declared before the endpoint: the receive thread, stopped with it, reaches the collector.
    CReplyCollector collector(&context.sleeper, options.count,
                              options.stream ? context.out : nullptr);
    std::vector<FoundDevice> devices;
    {
        CManagerEndpoint endpoint(context.sockets);
        endpoint.sendInterfaces = *interfaces;
        endpoint.threadStarter = context.threadStarter;
        endpoint.replyHandler = &CReplyCollector::OnReply;
        endpoint.replyContext = &collector;
        if (!OpenEndpoint(context, endpoint)) return kExitFailure;
        collector.MarkRequest();
        if (!SendRequest(context, endpoint, BuildSearchRequest(), "search request")) {
            return kExitFailure;
        }
        context.sleeper.Sleep(options.wait);
    }
    // The receive thread has ended: nothing is streamed after this.
    devices = collector.Devices();
    if (const std::size_t dropped = collector.Dropped(); dropped > 0) {
        std::fprintf(context.err,
                     "korvanectl: listed the first %zu devices; %zu further replies with new MAC "
                     "texts dropped\n",
                     kMostDevicesPerSearch, dropped);
    }
    if (!options.stream) {
        const std::string text = RenderDevices(devices, options.format, options.pretty);
        std::fwrite(text.data(), 1, text.size(), context.out);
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

std::string RenderReplies(std::span<const DiscoveryPacket> replies, OutputFormat format) {
    CReplyCollector collector(nullptr, 0, nullptr);
    for (const DiscoveryPacket& reply : replies) CReplyCollector::OnReply(&collector, reply);
    return RenderDevices(collector.Devices(), format, false);
}

namespace {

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
        static_cast<CChangeWatcher*>(context)->Add({ShownText(packet, kMacField),
                                                    ShownText(packet, kIpField),
                                                    ShownText(packet, kMaskField),
                                                    ShownText(packet, kGatewayField),
                                                    ShownText(packet, kDnsField),
                                                    {}});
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

    const std::string newIpText = FormatDottedQuad(octets[0]);
    // Declared before the endpoint, whose receive thread reaches it until it stops.
    CChangeWatcher watcher(
        context.sleeper,
        {*mac, newIpText, FormatDottedQuad(octets[1]), FormatDottedQuad(octets[2])}, newIp,
        request.verify);
    CManagerEndpoint endpoint(context.sockets);
    endpoint.sendInterfaces = *interfaces;
    endpoint.threadStarter = context.threadStarter;
    endpoint.noticeHandler = [&](const DiscoveryPacket&, std::uint32_t source) {
        watcher.OnNotice(source);
    };
    endpoint.replyHandler = &CChangeWatcher::OnReply;
    endpoint.replyContext = &watcher;
    if (!OpenEndpoint(context, endpoint)) return kExitFailure;
    if (!SendRequest(context, endpoint,
                     BuildSetAddress(*mac, octets[0], octets[1], octets[2], octets[3]),
                     "SetAddress")) {
        return kExitFailure;
    }
    if (request.wait.count() <= 0) {
        std::fprintf(context.out, "SetAddress sent to %s\n", mac->c_str());
        return kExitOk;
    }
    if (!request.verify) {
        context.sleeper.Sleep(request.wait);
    } else {
        // Searches begin once the notice is in: before that the device still has its old address.
        for (auto left = request.wait; left.count() > 0 && !watcher.Now().verifiedAfter;) {
            if (watcher.Now().appliedAfter &&
                !SendRequest(context, endpoint, BuildSearchRequest(), "search request")) {
                return kExitFailure;
            }
            const auto pass = std::min(left, kVerifyPass);
            context.sleeper.Sleep(pass);
            left -= pass;
        }
    }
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
