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

#include "app/manager_endpoint.h"
#include "base/address_text.h"
#include "base/utf.h"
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

class CReplyCollector {
public:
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
        device.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - start);
        // First reply wins, compared like the window compares its rows: exact text.
        if (seen.contains(device.mac)) return;
        if (devices.size() >= kMostDevicesPerSearch) {
            ++dropped;
            return;
        }
        seen.insert(device.mac);
        devices.push_back(std::move(device));
    }

public:
    // Replies with a new MAC text that found the list full.
    std::size_t Dropped() {
        std::lock_guard lock(mutex);
        return dropped;
    }

private:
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
    if (!outcome.sent) {
        std::fprintf(context.err, "korvanectl: %s not sent: %s\n", what, outcome.error.c_str());
        return false;
    }
    if (context.verbose) {
        std::string names;
        for (const auto& name : outcome.interfaces) names += (names.empty() ? "" : ", ") + name;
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

std::string RenderDevices(const std::vector<FoundDevice>& devices, OutputFormat format) {
    std::string out;
    switch (format) {
        case OutputFormat::Json: {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& d : devices) {
                list.push_back({{"mac", d.mac},
                                {"ip", d.ip},
                                {"mask", d.mask},
                                {"gateway", d.gateway},
                                {"dns", d.dns},
                                {"elapsed_ms", d.elapsed.count()}});
            }
            // Escaped as ASCII: DEL and C1 controls would otherwise reach the terminal as they are.
            out = list.dump(2, ' ', true) + "\n";
            break;
        }
        case OutputFormat::Csv:
            out = "mac,ip,mask,gateway,dns\n";
            for (const auto& d : devices) {
                out += CsvField(d.mac) + ',' + CsvField(d.ip) + ',' + CsvField(d.mask) + ',' +
                       CsvField(d.gateway) + ',' + CsvField(d.dns) + '\n';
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

int RunSearch(CommandContext& context, std::chrono::milliseconds wait, OutputFormat format) {
    const auto interfaces = ResolveInterfaces(context);
    if (!interfaces) return kExitUsage;
    // Declared before the endpoint: the receive thread, stopped with it, reaches the collector.
    CReplyCollector collector;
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
    context.sleeper.Sleep(wait);
    const std::vector<FoundDevice> devices = collector.Devices();
    if (const std::size_t dropped = collector.Dropped(); dropped > 0) {
        std::fprintf(context.err,
                     "korvanectl: listed the first %zu devices; %zu further replies with new MAC "
                     "texts dropped\n",
                     kMostDevicesPerSearch, dropped);
    }
    const std::string text = RenderDevices(devices, format);
    std::fwrite(text.data(), 1, text.size(), context.out);
    return kExitOk;
}

std::string RenderReplies(std::span<const DiscoveryPacket> replies, OutputFormat format) {
    CReplyCollector collector;
    for (const DiscoveryPacket& reply : replies) CReplyCollector::OnReply(&collector, reply);
    return RenderDevices(collector.Devices(), format);
}

int RunSetAddress(CommandContext& context, const SetAddressRequest& request) {
    std::array<std::optional<std::array<int, 4>>, 4> octets = {
        ParseDottedDecimal(request.ip), ParseDottedDecimal(request.mask),
        ParseDottedDecimal(request.gateway), ParseDottedDecimal(request.dns)};
    const char* names[4] = {"--ip", "--mask", "--gateway", "--dns"};
    const std::string* values[4] = {&request.ip, &request.mask, &request.gateway, &request.dns};
    for (int i = 0; i < 4; ++i) {
        if (!octets[i]) {
            std::fprintf(context.err, "korvanectl: %s: '%s' is not a dotted-quad IPv4 address\n",
                         names[i], Printable(*values[i]).c_str());
            return kExitUsage;
        }
    }
    if (request.mac.empty() || request.mac.size() > kMacField.width - 1) {
        std::fprintf(context.err,
                     "korvanectl: --mac: expected the device's MAC text (1 to %zu "
                     "bytes, as a search lists it)\n",
                     kMacField.width - 1);
        return kExitUsage;
    }

    const auto interfaces = ResolveInterfaces(context);
    if (!interfaces) return kExitUsage;

    // Declared before the endpoint, whose receive thread sets them until it stops.
    std::atomic<bool> applied{false};
    std::atomic<long long> appliedAfter{0};
    const auto start = Clock::now();
    CManagerEndpoint endpoint(context.sockets);
    endpoint.sendInterfaces = *interfaces;
    endpoint.threadStarter = context.threadStarter;
    endpoint.noticeHandler = [&](const DiscoveryPacket&) {
        if (applied.exchange(true)) return;
        appliedAfter =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        context.sleeper.Wake();
    };
    if (!OpenEndpoint(context, endpoint)) return kExitFailure;
    if (!SendRequest(context, endpoint,
                     BuildSetAddress(request.mac, *octets[0], *octets[1], *octets[2], *octets[3]),
                     "SetAddress")) {
        return kExitFailure;
    }
    if (request.wait.count() <= 0) {
        std::fprintf(context.out, "SetAddress sent to %s\n", Printable(request.mac).c_str());
        return kExitOk;
    }
    context.sleeper.Sleep(request.wait);
    if (applied) {
        std::fprintf(context.out, "AddressApplied received after %lld ms\n", appliedAfter.load());
        return kExitOk;
    }
    std::fprintf(context.out, "no AddressApplied notice within %lld ms\n",
                 static_cast<long long>(request.wait.count()));
    return kExitFailure;
}

}  // namespace korvane::cli
