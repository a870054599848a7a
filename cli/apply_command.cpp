// SPDX-License-Identifier: MIT
#include "cli/apply_command.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/address_text.h"
#include "cli/address_args.h"
#include "cli/change_tracker.h"
#include "cli/endpoint.h"
#include "cli/output.h"
#include "manager/address_input.h"
#include "manager/plan.h"
#include "cli/reply_collector.h"
#include "netconfig/static_address.h"

namespace korvane::cli {
namespace {

// Between the searches that look for the devices' new settings, as set-address verifies.
constexpr auto kPass = std::chrono::milliseconds(1000);
// Changes sent through one relay in a pass: with the pass's search or keep-alive well inside
// the envelopes a relay takes from one source a second.
constexpr int kMostChangesPerRelayPass = 5;
// What a row whose notice never came reports once the device's answer verified it all the same.
constexpr char kVerifiedNoNotice[] = "verified (no notice)";

enum class RowResult {
    Unchanged,
    Change,  // only in a dry run: what would be sent
    Verified,
    VerifiedNoNotice,
    AppliedNotVerified,
    NoNotice,
    NotFound,
    Refused,
    NotSent,
};

const char* ResultName(RowResult outcome) {
    switch (outcome) {
        case RowResult::Unchanged: return "unchanged";
        case RowResult::Change: return "change";
        case RowResult::Verified: return "verified";
        case RowResult::VerifiedNoNotice: return kVerifiedNoNotice;
        case RowResult::AppliedNotVerified: return "applied-not-verified";
        case RowResult::NoNotice: return "no-notice";
        case RowResult::NotFound: return "not-found";
        case RowResult::Refused: return "refused";
        case RowResult::NotSent: return "not-sent";
    }
    return "";
}

// A row's settings as a device would answer with them once it took them.
struct Wanted {
    std::string mac;  // twelve lower-case digits
    Octets ip{}, mask{}, gateway{};
    std::vector<std::string> dns;  // at most two servers
    std::string ipText, maskText, gatewayText;
};

struct Row {
    PlanRow plan;
    std::optional<Wanted> wanted;
    std::optional<FoundDevice> old;  // what answered for its MAC
    std::string via;                 // the relay it answered through; "": the local segment
    RowResult outcome = RowResult::Unchanged;
    std::string reason;
    std::vector<std::string> differences;  // "ip A → B"
    std::optional<long long> elapsedMs;
    // Once sent.
    std::size_t change = 0;
    int requests = 0;
    platform::ISleeper::TimePoint sentAt{}, deadline{};
    // Its notice missed and a retry left: from this many ms after its request, the device's
    // answer decides whether it is asked again.
    std::optional<long long> retryCheckFrom;
};

bool IsVerified(RowResult result) {
    return result == RowResult::Verified || result == RowResult::VerifiedNoNotice;
}

std::string LineText(const Row& row) { return "line " + std::to_string(row.plan.line); }

// Entries separated by "," (as devices report them) or ";" (as they store them).
std::vector<std::string> DnsList(const std::string& text) {
    std::vector<std::string> servers;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find_first_of(",;", start), text.size());
        const std::string entry = text.substr(start, end - start);
        if (!entry.empty()) servers.push_back(entry);
        start = end + 1;
    }
    return servers;
}

std::string JoinDns(const std::vector<std::string>& servers) {
    std::string text;
    for (const auto& server : servers) text += (text.empty() ? "" : ",") + server;
    return text;
}

std::string ReadWanted(const PlanRow& plan, Wanted& wanted) {
    const std::optional<std::string> mac = NormaliseMac(plan.mac);
    if (!mac) {
        return "'" + Printable(plan.mac) + "' is not a MAC address; expected " + kMacForms;
    }
    wanted.mac = *mac;
    const std::optional<AddressAndPrefix> ip = SplitPrefix(plan.ip);
    if (!ip) return "ip '" + Printable(plan.ip) + "': the prefix length after '/' must be 0 to 32";
    std::string mask = plan.mask;
    if (ip->mask) {
        if (!mask.empty() && ParseIpv4(mask) != ParseIpv4(*ip->mask)) {
            return "ip " + Printable(plan.ip) + " gives mask " + *ip->mask + " but mask is '" +
                   Printable(mask) + "'";
        }
        mask = *ip->mask;
    }
    // A device without a default route reports none.
    const std::string gateway = plan.gateway.empty() ? "0.0.0.0" : plan.gateway;
    const std::array<std::pair<const char*, const std::string*>, 3> fields = {
        {{"ip", &ip->address}, {"mask", &mask}, {"gateway", &gateway}}};
    std::array<Octets*, 3> octets = {&wanted.ip, &wanted.mask, &wanted.gateway};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto parsed = ParseDottedDecimal(*fields[i].second);
        if (!parsed) {
            return std::string(fields[i].first) + " '" + Printable(*fields[i].second) +
                   "' is not a dotted-quad IPv4 address";
        }
        *octets[i] = *parsed;
    }
    wanted.ipText = FormatDottedQuad(wanted.ip);
    wanted.maskText = FormatDottedQuad(wanted.mask);
    wanted.gatewayText = FormatDottedQuad(wanted.gateway);
    for (const std::string& server : DnsList(plan.dns)) {
        const auto parsed = ParseDottedDecimal(server);
        if (!parsed) return "dns '" + Printable(server) + "' is not a dotted-quad IPv4 address";
        wanted.dns.push_back(FormatDottedQuad(*parsed));
    }
    if (wanted.dns.size() > 2) return "dns: a device takes at most two servers";
    return "";
}

std::uint32_t Address(const Octets& octets) {
    return *ParseIpv4(FormatDottedQuad(octets));
}

// The DNS text of the request, in the form a device reports its servers and takes them (two at
// most, so it always fits the field). None in the plan: the servers the device reported, as
// they have always been sent back, unless one is an address no device takes (a local stub such
// as 127.0.0.53); then "0.0.0.0", which leaves the device's servers as they are.
std::string RequestDns(const Wanted& wanted, const FoundDevice& old) {
    if (!wanted.dns.empty()) return JoinDns(wanted.dns);
    for (const std::string& server : DnsList(old.dns)) {
        if (!CheckDnsServer(server)) return "0.0.0.0";
    }
    return old.dns;
}

// What a device could not work with, or would take and hardly anybody means; empty: none.
std::string Unworkable(const Wanted& wanted) {
    for (const std::string& server : wanted.dns) {
        // Such as the local stub a device's resolver may list, which it reports as it is.
        if (const Outcome usable = CheckDnsServer(server); !usable) {
            return usable.reason() + "; leave the dns cell empty to keep the device's DNS";
        }
    }
    if (const Outcome workable = CheckWorkableSetting(wanted.ipText, wanted.gatewayText,
                                                      wanted.maskText, JoinDns(wanted.dns));
        !workable) {
        return workable.reason();
    }
    const std::vector<std::string> warnings =
        PlausibilityWarnings(Address(wanted.ip), Address(wanted.mask), Address(wanted.gateway));
    return warnings.empty() ? "" : warnings.front();
}

std::vector<std::string> Differences(const Wanted& wanted, const FoundDevice& old) {
    std::vector<std::string> differences;
    const auto compare = [&](const char* name, const std::string& was, const std::string& now) {
        if (was != now) differences.push_back(std::string(name) + " " + Printable(was) + " → " + now);
    };
    compare("ip", old.ip, wanted.ipText);
    compare("mask", old.mask, wanted.maskText);
    const std::string oldGateway = old.gateway.empty() ? "0.0.0.0" : old.gateway;
    compare("gateway", oldGateway, wanted.gatewayText);
    // No servers: those the device has. It could not be told to have none.
    if (!wanted.dns.empty() && DnsList(old.dns) != wanted.dns) {
        differences.push_back("dns " + Printable(old.dns.empty() ? "(none)" : old.dns) + " → " +
                              JoinDns(wanted.dns));
    }
    return differences;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

void Refuse(Row& row, std::string reason) {
    if (row.outcome == RowResult::Refused) return;
    row.outcome = RowResult::Refused;
    row.reason = std::move(reason);
}

// An address that no device may be moved to, and whose it is.
struct TakenAddress {
    std::uint32_t address;
    std::string whose;  // "this manager's own address (kv0)"
};

// The manager's own addresses on the interfaces it sends out of, and the relays' it uses: a
// device moved to one of them would cut the way to itself and to the others.
std::vector<TakenAddress> TakenAddresses(CommandContext& context,
                                         const std::vector<std::uint32_t>& interfaces,
                                         const std::vector<RelayTarget>& relays) {
    std::vector<TakenAddress> taken;
    for (const platform::BroadcastInterface& known : context.sockets.BroadcastInterfaces()) {
        if (!interfaces.empty() &&
            std::find(interfaces.begin(), interfaces.end(), known.index) == interfaces.end()) {
            continue;
        }
        for (const std::uint32_t address : known.addresses) {
            taken.push_back({address, "this manager's own address (" + Printable(known.name) + ")"});
        }
    }
    for (const RelayTarget& relay : relays) {
        taken.push_back({relay.address, "the address of relay " + relay.text});
    }
    return taken;
}

// The plan against what answered: each row unchanged, a change, not found or refused.
void Classify(std::vector<Row>& rows, const std::vector<FoundDevice>& devices,
              const std::vector<TakenAddress>& taken) {
    std::unordered_map<std::string, std::size_t> deviceByMac;
    for (std::size_t d = 0; d < devices.size(); ++d) {
        if (const auto mac = NormaliseMac(devices[d].mac)) deviceByMac.emplace(*mac, d);
    }
    std::unordered_map<std::string, std::size_t> rowByMac, rowByIp;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Row& row = rows[r];
        Wanted wanted;
        if (const std::string problem = ReadWanted(row.plan, wanted); !problem.empty()) {
            Refuse(row, "not understood: " + problem);
            continue;
        }
        row.wanted = wanted;
        if (const auto [at, fresh] = rowByMac.emplace(wanted.mac, r); !fresh) {
            Refuse(row, "the same MAC as " + LineText(rows[at->second]));
        }
        if (const auto [at, fresh] = rowByIp.emplace(wanted.ipText, r); !fresh) {
            Refuse(row, "the same new IP as " + LineText(rows[at->second]));
        }
        const auto found = deviceByMac.find(wanted.mac);
        if (found == deviceByMac.end()) {
            if (row.outcome != RowResult::Refused) row.outcome = RowResult::NotFound;
        } else {
            row.old = devices[found->second];
            row.via = row.old->via.value_or("");
            row.differences = Differences(wanted, *row.old);
            if (row.outcome != RowResult::Refused) {
                row.outcome = row.differences.empty() ? RowResult::Unchanged : RowResult::Change;
            }
        }
        if (row.outcome == RowResult::Unchanged) continue;
        if (const std::string problem = Unworkable(wanted); !problem.empty()) {
            Refuse(row, "settings that cannot work: " + problem);
        }
        const std::uint32_t newIp = Address(wanted.ip);
        for (const TakenAddress& t : taken) {
            if (t.address == newIp) Refuse(row, wanted.ipText + " is " + t.whose);
        }
    }
    // Who holds each address now, and which row moves each device.
    std::unordered_map<std::string, std::vector<std::size_t>> holders;
    for (std::size_t d = 0; d < devices.size(); ++d) holders[devices[d].ip].push_back(d);
    for (Row& row : rows) {
        if (!row.wanted || (row.outcome != RowResult::Change && row.outcome != RowResult::NotFound)) {
            continue;
        }
        const auto held = holders.find(row.wanted->ipText);
        if (held == holders.end()) continue;
        for (const std::size_t d : held->second) {
            const auto mac = NormaliseMac(devices[d].mac);
            if (mac == row.wanted->mac) continue;
            const auto other = mac ? rowByMac.find(*mac) : rowByMac.end();
            if (other == rowByMac.end() || !rows[other->second].wanted) {
                Refuse(row, row.wanted->ipText + " is held by " + Printable(devices[d].mac) +
                                ", which the plan does not move");
                break;
            }
        }
    }
    // Devices that each take the address of the next, the last the first's: at no moment
    // could all of them answer, so none is sent.
    const auto nextMover = [&](std::size_t r) -> std::optional<std::size_t> {
        const auto held = holders.find(rows[r].wanted->ipText);
        if (held == holders.end()) return std::nullopt;
        for (const std::size_t d : held->second) {
            const auto mac = NormaliseMac(devices[d].mac);
            if (!mac || *mac == rows[r].wanted->mac) continue;
            const auto other = rowByMac.find(*mac);
            if (other != rowByMac.end() && rows[other->second].outcome == RowResult::Change) {
                return other->second;
            }
        }
        return std::nullopt;
    };
    // Each row has one next at most: one walk along each chain finds every cycle.
    std::vector<std::pair<std::size_t, std::size_t>> swaps;  // a row and the one it follows
    std::vector<int> seen(rows.size(), 0);                   // 1: on this walk, 2: done
    for (std::size_t start = 0; start < rows.size(); ++start) {
        std::vector<std::size_t> walk;
        std::optional<std::size_t> at = start;
        while (at && rows[*at].outcome == RowResult::Change && seen[*at] == 0) {
            seen[*at] = 1;
            walk.push_back(*at);
            at = nextMover(*at);
        }
        if (at && seen[*at] == 1) {
            const auto cycle = std::find(walk.begin(), walk.end(), *at);
            for (auto r = cycle; r != walk.end(); ++r) {
                swaps.emplace_back(*r, r + 1 == walk.end() ? *cycle : *(r + 1));
            }
        }
        for (const std::size_t r : walk) seen[r] = 2;
    }
    for (const auto& [r, partner] : swaps) {
        Refuse(rows[r], "swaps addresses with " + LineText(rows[partner]) +
                            ": do it in two plans, the first to free addresses");
    }
}

std::string PlanLine(const Row& row) {
    std::string text = LineText(row) + "  " + Printable(row.wanted ? row.wanted->mac : row.plan.mac) +
                       "  ";
    switch (row.outcome) {
        case RowResult::Unchanged: return text + "unchanged\n";
        case RowResult::Change: return text + "change: " + Joined(row.differences) + "\n";
        case RowResult::NotFound: return text + "not found\n";
        default: return text + "refused: " + row.reason + "\n";
    }
}

nlohmann::ordered_json RowJson(const Row& row, bool withVia) {
    nlohmann::ordered_json json;
    json["line"] = row.plan.line;
    json["mac"] = row.wanted ? row.wanted->mac : Printable(row.plan.mac);
    const FoundDevice none;
    const FoundDevice& old = row.old ? *row.old : none;
    json["old_ip"] = old.ip;
    json["old_mask"] = old.mask;
    json["old_gateway"] = old.gateway;
    json["old_dns"] = old.dns;
    // The new settings under the plan's own keys: a report is a plan again.
    json["ip"] = row.wanted ? row.wanted->ipText : row.plan.ip;
    json["mask"] = row.wanted ? row.wanted->maskText : row.plan.mask;
    json["gateway"] = row.wanted ? row.wanted->gatewayText : row.plan.gateway;
    json["dns"] = row.wanted ? JoinDns(row.wanted->dns) : row.plan.dns;
    json["result"] = ResultName(row.outcome);
    json["reason"] = row.reason;
    if (row.elapsedMs) {
        json["elapsed_ms"] = *row.elapsedMs;
    } else {
        json["elapsed_ms"] = nullptr;
    }
    if (withVia) {
        if (row.via.empty()) {
            json["via"] = nullptr;
        } else {
            json["via"] = row.via;
        }
    }
    return json;
}

// `withVia`: a column that names the relay of each row ("-": the local segment).
std::string ReportTable(const std::vector<Row>& rows, bool withVia) {
    std::vector<std::vector<std::string>> lines;
    lines.push_back({"line", "MAC", "result", "elapsed_ms"});
    if (withVia) lines.back().push_back("via");
    lines.back().push_back("settings or reason");
    for (const Row& row : rows) {
        std::string detail = row.reason;
        if (detail.empty()) detail = Joined(row.differences);
        lines.push_back({std::to_string(row.plan.line),
                         Printable(row.wanted ? row.wanted->mac : row.plan.mac),
                         ResultName(row.outcome),
                         row.elapsedMs ? std::to_string(*row.elapsedMs) : "-"});
        if (withVia) lines.back().push_back(row.via.empty() ? "-" : row.via);
        lines.back().push_back(detail);
    }
    std::vector<std::size_t> widths(lines.front().size() - 1, 0);
    for (const auto& line : lines) {
        for (std::size_t c = 0; c < widths.size(); ++c) {
            widths[c] = std::max(widths[c], line[c].size());
        }
    }
    std::string text;
    for (const auto& line : lines) {
        for (std::size_t c = 0; c < widths.size(); ++c) {
            text += line[c] + std::string(widths[c] - line[c].size() + 2, ' ');
        }
        text += line.back();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        text += '\n';
    }
    return text;
}

int ExitCode(const std::vector<Row>& rows) {
    bool timedOut = false;
    for (const Row& row : rows) {
        switch (row.outcome) {
            case RowResult::Refused:
            case RowResult::NotFound:
            case RowResult::NotSent:
                return kExitFailure;
            case RowResult::NoNotice:
            case RowResult::AppliedNotVerified:
                timedOut = true;
                break;
            default:
                break;
        }
    }
    return timedOut ? kExitTimedOut : kExitOk;
}

// The search's collector and the changes' tracker both hear every reply of the one endpoint.
struct Listeners {
    CReplyCollector* collector;
    CChangeTracker* tracker;

    static void OnReply(void* context, const DiscoveryPacket& packet) {
        const auto* listeners = static_cast<Listeners*>(context);
        CReplyCollector::OnReply(listeners->collector, packet);
        CChangeTracker::OnReply(listeners->tracker, packet);
    }
};

class CProgress {
public:
    explicit CProgress(std::FILE* stream) : stream(stream) {}
    void Show(std::size_t sent, std::size_t applied, std::size_t verified, std::size_t failed) {
        if (stream == nullptr) return;
        const std::string line = "apply: " + std::to_string(sent) + " sent, " +
                                 std::to_string(applied) + " applied, " +
                                 std::to_string(verified) + " verified, " +
                                 std::to_string(failed) + " failed";
        shown = std::max(shown, line.size());
        std::fprintf(stream, "\r%-*s", static_cast<int>(shown), line.c_str());
        std::fflush(stream);
    }
    void Clear() {
        if (stream == nullptr || shown == 0) return;
        std::fprintf(stream, "\r%*s\r", static_cast<int>(shown), "");
        std::fflush(stream);
    }

private:
    std::FILE* stream;
    std::size_t shown = 0;
};

}  // namespace

int RunApply(CommandContext& context, const ApplyOptions& options, std::string_view planText) {
    const std::string name = Printable(options.planName == "-" ? "standard input" : options.planName);
    auto plan = ParsePlan(planText);
    if (!plan) {
        std::fprintf(context.err, "korvanectl: apply: %s: %s; nothing was sent\n", name.c_str(),
                     plan.reason().c_str());
        return kExitFailure;
    }
    std::vector<Row> rows;
    rows.reserve(plan->size());
    for (PlanRow& planRow : *plan) {
        Row row;
        row.plan = std::move(planRow);
        rows.push_back(std::move(row));
    }

    const auto interfaces = ResolveInterfaces(context);
    if (!interfaces) return kExitUsage;
    const auto relays = ResolveRelays(context, options.route);
    if (!relays) return kExitUsage;
    const bool local = !options.route.noLocal;
    const bool withVia = !relays->empty();
    // Declared before the endpoint: the receive thread, stopped with it, reaches both.
    CReplyCollector collector(nullptr, 0, nullptr, withVia);
    CChangeTracker tracker(context.sleeper, true);
    Listeners listeners{&collector, &tracker};
    CManagerEndpoint endpoint(context.sockets);
    endpoint.noticeHandler = [&](const DiscoveryPacket&, std::uint32_t source) {
        tracker.OnNotice(source);
    };
    endpoint.replyHandler = &Listeners::OnReply;
    endpoint.replyContext = &listeners;
    const auto client = AttachRelays(endpoint, *relays, tracker, &collector);
    if (!OpenEndpoint(context, endpoint, *interfaces)) return kExitFailure;
    collector.MarkRequest();
    if (!SendEverywhere(context, endpoint, client.get(), BuildSearchRequest(), "search request",
                        local)) {
        return kExitFailure;
    }
    WaitKeepingRelays(context, client.get(), options.searchWait, nullptr);
    // What each relay did, each line once: the devices of one that did not answer are "not
    // found".
    std::vector<std::string> toldRelays;
    // `later`: only a refusal or a relay that fell silent since; the last request may still be
    // on its way to those that did not answer.
    const auto tellRelays = [&](bool later) {
        if (!client) return;
        for (const RelayOutcome& outcome : client->Outcomes()) {
            const bool answered = outcome.what == RelayOutcome::What::Answered;
            if (answered && (later || !context.verbose)) continue;
            if (later && outcome.what == RelayOutcome::What::NotAnswered) continue;
            const std::string line = outcome.Line();
            if (std::find(toldRelays.begin(), toldRelays.end(), line) != toldRelays.end()) continue;
            toldRelays.push_back(line);
            std::fprintf(context.err, "korvanectl: %s\n", line.c_str());
        }
    };
    tellRelays(false);
    const std::vector<FoundDevice> devices = collector.Devices();
    for (const std::string& warning : SharedAddressWarnings(devices)) {
        std::fprintf(context.err, "korvanectl: %s\n", warning.c_str());
    }
    Classify(rows, devices, TakenAddresses(context, *interfaces, *relays));

    std::FILE* const tableStream = options.json ? context.err : context.out;
    std::size_t refused = 0, changes = 0;
    for (const Row& row : rows) {
        std::fputs(PlanLine(row).c_str(), tableStream);
        refused += row.outcome == RowResult::Refused;
        changes += row.outcome == RowResult::Change;
    }
    const auto report = [&] {
        if (options.json) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const Row& row : rows) list.push_back(RowJson(row, withVia));
            std::fputs((list.dump(-1, ' ', true) + "\n").c_str(), context.out);
        } else {
            std::fputs(("\n" + ReportTable(rows, withVia)).c_str(), context.out);
        }
    };
    if (refused > 0) {
        std::fprintf(context.err, "korvanectl: apply: %zu of %zu rows refused; nothing was sent\n",
                     refused, rows.size());
        if (options.json) report();
        return kExitFailure;
    }
    if (options.dryRun) {
        if (options.json) report();
        return kExitOk;
    }

    std::vector<std::size_t> waiting;  // rows to send, in the plan's order
    for (std::size_t r = 0; r < rows.size(); ++r) {
        Row& row = rows[r];
        if (row.outcome != RowResult::Change) continue;
        const Wanted& w = *row.wanted;
        row.change = tracker.Track({row.old->mac, w.ipText, w.maskText, w.gatewayText},
                                   Address(w.ip));
        waiting.push_back(r);
    }
    std::reverse(waiting.begin(), waiting.end());
    std::vector<std::size_t> inFlight;
    CProgress progress(options.progress);
    std::size_t sent = 0, failed = 0;
    bool stopping = false;
    bool searchFailed = false;
    platform::ISleeper::TimePoint graceEnd{};
    for (;;) {
        const auto now = context.sleeper.Now();
        if (!stopping && options.stopRequested && options.stopRequested()) {
            stopping = true;
            graceEnd = now + kStopGrace;
            for (const std::size_t r : waiting) {
                rows[r].outcome = RowResult::NotSent;
                rows[r].reason = "stopped before its request";
                ++failed;
            }
            waiting.clear();
        }
        const bool graceOver = stopping && now >= graceEnd;
        std::size_t applied = 0;
        for (auto at = inFlight.begin(); at != inFlight.end();) {
            Row& row = rows[*at];
            const CChangeTracker::State state = tracker.Now(row.change);
            applied += state.appliedAfter.has_value();
            const std::string late = graceOver && now < row.deadline
                                         ? "before the stop"
                                         : "within " + SecondsText(options.wait) + " s";
            if (state.verifiedAfter) {
                // Its answer shows the change; the notice alone may have been lost.
                row.outcome = state.appliedAfter ? RowResult::Verified : RowResult::VerifiedNoNotice;
                row.elapsedMs = state.verifiedAfter;
            } else if (row.retryCheckFrom && !graceOver && now < row.deadline) {
                // Asked again only once it answers with other settings: a device that rebooted
                // knows its MAC text again once it answered a search, and one that took its
                // settings is never sent them twice.
                if (state.appliedAfter || !state.lastAnswerAfter ||
                    *state.lastAnswerAfter < *row.retryCheckFrom) {
                    ++at;
                    continue;
                }
                row.retryCheckFrom.reset();
                waiting.push_back(*at);
                at = inFlight.erase(at);
                continue;
            } else if (now >= row.deadline || graceOver) {
                if (!row.retryCheckFrom && !state.appliedAfter && !graceOver &&
                    row.requests <= options.retries) {
                    // Asked for with --retry: the searches go on for a wait of its own first.
                    row.retryCheckFrom = std::chrono::duration_cast<std::chrono::milliseconds>(
                                             now - row.sentAt)
                                             .count();
                    row.deadline = now + options.wait;
                    ++at;
                    continue;
                }
                ++failed;
                if (!state.appliedAfter) {
                    row.outcome = RowResult::NoNotice;
                    row.reason = "no AddressApplied notice from " + row.wanted->ipText + " " + late;
                    if (row.retryCheckFrom && !graceOver) {
                        row.reason += ", nor an answer to the searches before its retry (not sent "
                                      "again)";
                    }
                    if (state.lastAnswer && (!row.retryCheckFrom || graceOver)) {
                        row.reason += " (last answer: " + SettingsText(*state.lastAnswer) + ")";
                    }
                } else {
                    row.outcome = RowResult::AppliedNotVerified;
                    row.elapsedMs = state.appliedAfter;
                    row.reason = "no answer with the new settings " + late + " (" +
                                 (state.lastAnswer ? "last answer: " + SettingsText(*state.lastAnswer)
                                                   : "no answer") +
                                 ")";
                }
            } else {
                ++at;
                continue;
            }
            at = inFlight.erase(at);
        }
        std::vector<std::size_t> nextPass;  // over a relay's share of this pass
        std::unordered_map<std::string, int> throughRelay;
        while (!waiting.empty() && (options.parallel == 0 || inFlight.size() < options.parallel)) {
            const std::size_t r = waiting.back();
            waiting.pop_back();
            Row& row = rows[r];
            if (!row.via.empty() && ++throughRelay[row.via] > kMostChangesPerRelayPass) {
                nextPass.push_back(r);
                continue;
            }
            const Wanted& w = *row.wanted;
            DiscoveryPacket request = BuildSetAddress(w.mac, w.ip, w.mask, w.gateway, {0, 0, 0, 0});
            request.SetText(kDnsField, RequestDns(w, *row.old));
            tracker.MarkSent(row.change);
            row.sentAt = context.sleeper.Now();
            row.deadline = row.sentAt + options.wait;
            ++row.requests;
            // Where the device answered: the local segment, or the relay it is behind.
            bool left = false;
            if (row.via.empty()) {
                left = SendRequest(context, endpoint, request, "SetAddress");
            } else if (const Outcome relayed = client->SendVia(row.via, request); !relayed) {
                std::fprintf(context.err, "korvanectl: SetAddress not sent to relay %s: %s\n",
                             row.via.c_str(), relayed.reason().c_str());
            } else {
                left = true;
            }
            if (!left) {
                row.outcome = RowResult::NotSent;
                row.reason = "its request could not be sent";
                ++failed;
            } else {
                inFlight.push_back(r);
                sent += row.requests == 1;
            }
        }
        waiting.insert(waiting.end(), nextPass.rbegin(), nextPass.rend());
        std::size_t verified = 0;
        for (const Row& row : rows) verified += IsVerified(row.outcome);
        progress.Show(sent, applied, verified, failed);
        if (inFlight.empty() && waiting.empty()) break;
        const bool retryChecks = std::any_of(inFlight.begin(), inFlight.end(), [&](std::size_t r) {
            return rows[r].retryCheckFrom.has_value();
        });
        if ((tracker.AwaitsVerification() || retryChecks) && !searchFailed) {
            // Told once; the devices it could not verify say so in the report.
            searchFailed = !SendEverywhere(context, endpoint, client.get(), BuildSearchRequest(),
                                           "search request", local);
        } else if (client) {
            // The relays' windows stay open for the notices still to come.
            client->KeepAlive();
        }
        auto pass = kPass;
        for (const std::size_t r : inFlight) {
            pass = std::min(pass, std::chrono::ceil<std::chrono::milliseconds>(
                                      rows[r].deadline - context.sleeper.Now()));
        }
        if (stopping) {
            pass = std::min(pass, std::chrono::ceil<std::chrono::milliseconds>(
                                      graceEnd - context.sleeper.Now()));
        }
        context.sleeper.Sleep(std::max(pass, std::chrono::milliseconds(1)));
    }
    progress.Clear();
    tellRelays(true);
    report();
    std::size_t verified = 0;
    for (const Row& row : rows) verified += IsVerified(row.outcome);
    if (changes > 0) {
        std::fprintf(context.err, "korvanectl: apply: %zu of %zu changes verified\n", verified,
                     changes);
    }
    return ExitCode(rows);
}

}  // namespace korvane::cli
