// SPDX-License-Identifier: MIT
#include "manager/plan_check.h"

#include <algorithm>
#include <unordered_map>

#include "base/ipv4_settings.h"
#include "base/text_join.h"
#include "manager/address_input.h"
#include "manager/shown_text.h"

namespace korvane {
namespace {

std::string LineText(const CheckedRow& row) { return RowPlace(row.plan); }

Outcome ReadWanted(const PlanRow& plan, WantedSettings& wanted) {
    const std::optional<std::string> mac = NormaliseMac(plan.mac);
    if (!mac) {
        return Outcome::Failed("'" + Printable(plan.mac) + "' is not a MAC address; expected " +
                               kMacForms);
    }
    wanted.mac = *mac;
    Ipv4Settings written = plan;
    written.gateway = GatewayOrNone(plan.gateway);
    const Result<WrittenAddresses> read = ReadWrittenAddresses(written, WrittenAs::Cells);
    if (!read) return read.outcome();
    wanted.ip = read->ip;
    wanted.mask = read->mask;
    wanted.gateway = read->gateway;
    for (const std::string& server : SplitDns(plan.dns)) {
        const auto parsed = Ipv4Address::Parse(server);
        if (!parsed) return Outcome::Failed(NotDottedQuad("dns", server, WrittenAs::Cells));
        wanted.dns.push_back(parsed->Text());
    }
    if (wanted.dns.size() > 2) return Outcome::Failed("dns: a device takes at most two servers");
    return Outcome::Done();
}

// Fails with what a device could not work with, or would take and hardly anybody means.
Outcome Workable(const WantedSettings& wanted) {
    for (const std::string& server : wanted.dns) {
        // Such as the local stub a device's resolver may list, which it reports as it is.
        if (const Outcome usable = CheckDnsServer(server); !usable) {
            return Outcome::Failed(usable.reason() +
                                   "; leave the dns cell empty to keep the device's DNS");
        }
    }
    if (Outcome workable = CheckWorkableSetting(wanted.Texts()); !workable) return workable;
    const std::vector<std::string> warnings =
        PlausibilityWarnings(wanted.ip.Value(), wanted.mask.Value(), wanted.gateway.Value());
    return warnings.empty() ? Outcome::Done() : Outcome::Failed(warnings.front());
}

std::vector<std::string> Differences(const WantedSettings& wanted, const FoundDevice& old) {
    // The device's servers compared as a list; no servers wanted: those the device has (it
    // could not be told to have none).
    const Ipv4Settings was{old.ip, old.mask, GatewayOrNone(old.gateway), JoinDns(SplitDns(old.dns))};
    Ipv4Settings now = wanted.Texts();
    if (wanted.dns.empty()) now.dns = was.dns;
    std::vector<std::string> differences;
    for (SettingDifference difference : korvane::Differences(was, now)) {
        if (difference.field == "dns") difference.was = old.dns.empty() ? "(none)" : old.dns;
        differences.push_back(DifferenceText(difference, Printable));
    }
    return differences;
}

void Refuse(CheckedRow& row, std::string reason) {
    if (row.outcome == RowResult::Refused) return;
    row.outcome = RowResult::Refused;
    row.reason = std::move(reason);
}

}  // namespace

const char* ResultName(RowResult outcome) {
    switch (outcome) {
        case RowResult::Unchanged: return "unchanged";
        case RowResult::Change: return "change";
        case RowResult::Verified: return "verified";
        case RowResult::VerifiedNoNotice: return "verified (no notice)";
        case RowResult::AppliedNotVerified: return "applied-not-verified";
        case RowResult::NoNotice: return "no-notice";
        case RowResult::NotFound: return "not-found";
        case RowResult::Refused: return "refused";
        case RowResult::NotSent: return "not-sent";
        case RowResult::Interrupted:
            return "interrupted";
    }
    return "";
}

Ipv4Settings WantedSettings::Texts() const {
    return {ip.Text(), mask.Text(), gateway.Text(), JoinDns(dns)};
}

std::string RequestDns(const WantedSettings& wanted, const FoundDevice& old) {
    if (!wanted.dns.empty()) return JoinDns(wanted.dns);
    for (const std::string& server : SplitDns(old.dns)) {
        if (!CheckDnsServer(server)) return std::string(kNoDns);
    }
    return old.dns;
}

std::vector<TakenAddress> TakenAddresses(const std::vector<platform::BroadcastInterface>& known,
                                         const std::vector<std::uint32_t>& interfaces,
                                         const std::vector<RelayTarget>& relays) {
    std::vector<TakenAddress> taken;
    for (const platform::BroadcastInterface& face : known) {
        if (!interfaces.empty() &&
            std::find(interfaces.begin(), interfaces.end(), face.index) == interfaces.end()) {
            continue;
        }
        for (const std::uint32_t address : face.addresses) {
            taken.push_back({address, "this manager's own address (" + Printable(face.name) + ")"});
        }
    }
    for (const RelayTarget& relay : relays) {
        taken.push_back({relay.address, "the address of relay " + relay.text});
    }
    return taken;
}

std::vector<CheckedRow> CheckPlan(std::vector<PlanRow> plan, const std::vector<FoundDevice>& devices,
                                  const std::vector<TakenAddress>& taken) {
    std::vector<CheckedRow> rows(plan.size());
    for (std::size_t r = 0; r < plan.size(); ++r) rows[r].plan = std::move(plan[r]);
    std::unordered_map<std::string, std::size_t> deviceByMac;
    for (std::size_t d = 0; d < devices.size(); ++d) {
        if (const auto mac = NormaliseMac(devices[d].mac)) deviceByMac.emplace(*mac, d);
    }
    std::unordered_map<std::string, std::size_t> rowByMac, rowByIp;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        CheckedRow& row = rows[r];
        WantedSettings wanted;
        if (const Outcome read = ReadWanted(row.plan, wanted); !read) {
            Refuse(row, "not understood: " + read.reason());
            continue;
        }
        row.wanted = wanted;
        if (const auto [at, fresh] = rowByMac.emplace(wanted.mac, r); !fresh) {
            Refuse(row, "the same MAC as " + LineText(rows[at->second]));
        }
        if (const auto [at, fresh] = rowByIp.emplace(wanted.ip.Text(), r); !fresh) {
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
        if (const Outcome workable = Workable(wanted); !workable) {
            Refuse(row, "settings that cannot work: " + workable.reason());
        }
        const std::uint32_t newIp = wanted.ip.Value();
        for (const TakenAddress& t : taken) {
            if (t.address == newIp) Refuse(row, wanted.ip.Text() + " is " + t.whose);
        }
    }
    // Who holds each address now, and which row moves each device.
    std::unordered_map<std::string, std::vector<std::size_t>> holders;
    for (std::size_t d = 0; d < devices.size(); ++d) holders[devices[d].ip].push_back(d);
    for (CheckedRow& row : rows) {
        if (!row.wanted || (row.outcome != RowResult::Change && row.outcome != RowResult::NotFound)) {
            continue;
        }
        const auto held = holders.find(row.wanted->ip.Text());
        if (held == holders.end()) continue;
        for (const std::size_t d : held->second) {
            const auto mac = NormaliseMac(devices[d].mac);
            if (mac == row.wanted->mac) continue;
            const auto other = mac ? rowByMac.find(*mac) : rowByMac.end();
            if (other == rowByMac.end() || !rows[other->second].wanted) {
                Refuse(row, row.wanted->ip.Text() + " is held by " + Printable(devices[d].mac) +
                                ", which the plan does not move");
                break;
            }
        }
    }
    // Devices that each take the address of the next, the last the first's: at no moment
    // could all of them answer, so none is sent.
    const auto nextMover = [&](std::size_t r) -> std::optional<std::size_t> {
        const auto held = holders.find(rows[r].wanted->ip.Text());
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
    return rows;
}

}  // namespace korvane
