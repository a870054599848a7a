// SPDX-License-Identifier: MIT
#include "manager/plan_range.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "base/address_text.h"
#include "base/text_join.h"
#include "manager/address_input.h"
#include "manager/manager_endpoint.h"
#include "manager/plan.h"
#include "manager/plan_text.h"
#include "manager/shown_text.h"

namespace korvane {
namespace {

// A long list of MACs or devices is named by its first few.
constexpr std::size_t kMostNamed = 8;

std::string SomeOf(const std::vector<std::string>& names) {
    std::string text = Join(std::span(names).first(std::min(names.size(), kMostNamed)), ", ",
                            [](const std::string& name) { return name; });
    if (names.size() > kMostNamed)
        text += " and " + std::to_string(names.size() - kMostNamed) + " more";
    return text;
}

int PrefixLength(std::uint32_t mask) {
    int length = 0;
    for (; length < 32 && (mask & (0x80000000u >> length)) != 0; ++length) {
    }
    return length;
}

std::string BlockText(std::uint32_t address, std::uint32_t mask) {
    return FormatIpv4(address & mask) + "/" + std::to_string(PrefixLength(mask));
}

std::string RangeText(const RangeRequest& r) { return r.first.Text() + "-" + r.last.Text(); }

std::optional<std::uint32_t> AddressOf(const std::string& text) {
    const auto address = Ipv4Address::Parse(text);
    return address ? std::optional(address->Value()) : std::nullopt;
}

}  // namespace

Result<AddressRange> ParseAddressRange(std::string_view text) {
    const std::string written(text);
    const std::string form = "'" + Printable(written) + "' is not a range FIRST-LAST[/LEN]";
    const std::size_t dash = written.find('-');
    if (dash == std::string::npos || written.find('-', dash + 1) != std::string::npos) {
        return Outcome::Failed(form);
    }
    const auto last = SplitPrefix(written.substr(dash + 1));
    if (!last) return Outcome::Failed(form + ": LEN is 0 to 32");
    AddressRange range;
    for (const auto& [end, address] : {std::pair{written.substr(0, dash), &range.first},
                                       std::pair{last->address, &range.last}}) {
        // A leading zero reads as octal to some programs.
        const auto parsed = Ipv4Address::Parse(end);
        if (!parsed || !IsPlainDottedDecimal(end)) {
            return Outcome::Failed(form + ": '" + Printable(end) +
                                   "' is not a dotted-quad IPv4 address");
        }
        *address = *parsed;
    }
    if (last->mask) range.mask = Ipv4Address::Parse(*last->mask);
    return range;
}

Outcome CheckRangeRequest(const RangeRequest& r) {
    const std::uint32_t first = r.first.Value(), last = r.last.Value(), mask = r.mask.Value();
    if (first > last) {
        return Outcome::Failed("the range " + RangeText(r) + " is reversed: " + r.last.Text() +
                               " comes before " + r.first.Text());
    }
    if (mask == 0 || !IsContiguousMask(mask)) {
        return Outcome::Failed("mask " + r.mask.Text() + " is not a contiguous subnet mask");
    }
    if ((first & mask) != (last & mask)) {
        return Outcome::Failed("the range " + RangeText(r) + " is not within one subnet of mask " +
                               r.mask.Text() + ": " + r.first.Text() + " is in " +
                               BlockText(first, mask) + ", " + r.last.Text() + " in " +
                               BlockText(last, mask));
    }
    for (const Ipv4Address end : {r.first, r.last}) {
        if (!IsUnicastAddress(end.Value())) {
            return Outcome::Failed("the range " + RangeText(r) + " holds " + end.Text() +
                                   ", which no host can have");
        }
    }
    if (r.gateway && r.gateway->Value() != 0) {
        const std::uint32_t gateway = r.gateway->Value();
        if ((gateway & mask) != (first & mask)) {
            return Outcome::Failed("gateway " + r.gateway->Text() +
                                   " is outside the range's subnet " + BlockText(first, mask));
        }
        if (gateway >= first && gateway <= last) {
            return Outcome::Failed("the range " + RangeText(r) + " holds the gateway " +
                                   r.gateway->Text() + "; let it begin after or end before it");
        }
    }
    if (r.dns.size() > 2) return Outcome::Failed("dns: a device takes at most two servers");
    for (const std::string& server : r.dns) {
        if (Outcome usable = CheckDnsServer(server); !usable) return usable;
    }
    return Outcome::Done();
}

Result<std::vector<RangeRow>> PlanFromRange(const RangeRequest& request,
                                            const std::vector<FoundDevice>& devices,
                                            const std::vector<TakenAddress>& taken) {
    if (Outcome checked = CheckRangeRequest(request); !checked) return checked;
    const std::uint32_t first = request.first.Value(), last = request.last.Value();
    const std::uint32_t mask = request.mask.Value(), network = first & mask;

    std::unordered_set<std::string> listed, answered, planned;
    if (request.macs) listed.insert(request.macs->begin(), request.macs->end());
    std::vector<std::uint32_t> skipped;  // may hold addresses outside the range
    std::vector<std::pair<const FoundDevice*, std::string>> chosen;  // with its MAC's digits
    for (const FoundDevice& device : devices) {
        const auto mac = NormaliseMac(device.mac);
        const auto ip = AddressOf(device.ip);
        if (mac) answered.insert(*mac);
        const bool inPlan = mac && (!request.macs || listed.count(*mac) != 0) &&
                            (!request.only || ip == request.only->Value()) &&
                            planned.insert(*mac).second;
        if (inPlan) {
            chosen.emplace_back(&device, *mac);
        } else if (ip) {
            skipped.push_back(*ip);
        }
        // A device's gateway is a router on its segment, whoever answers with it.
        if (const auto gateway = AddressOf(device.gateway); gateway && *gateway != 0) {
            skipped.push_back(*gateway);
        }
    }
    if (request.macs) {
        std::vector<std::string> unknown;
        for (const std::string& mac : *request.macs) {
            if (answered.count(mac) == 0) unknown.push_back(mac);
        }
        if (!unknown.empty()) {
            return Outcome::Failed(std::to_string(unknown.size()) + " of the " +
                                   std::to_string(request.macs->size()) +
                                   " MACs of the list did not answer: " + SomeOf(unknown));
        }
    }
    if (chosen.empty()) {
        return Outcome::Failed(request.only ? "no device " +
                                                  std::string(request.macs ? "of the list " : "") +
                                                  "answers with " + request.only->Text()
                                            : std::string("no device to plan: none answered"));
    }

    if (request.order == PlanOrder::Mac) {
        std::sort(chosen.begin(), chosen.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
    } else {
        // An address that is no address last; devices that share one by their MAC.
        std::vector<std::pair<std::uint64_t, std::size_t>> keys;
        for (std::size_t c = 0; c < chosen.size(); ++c) {
            const auto ip = AddressOf(chosen[c].first->ip);
            keys.emplace_back(ip ? std::uint64_t{*ip} : std::uint64_t{1} << 32, c);
        }
        std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
            return std::tie(a.first, chosen[a.second].second) <
                   std::tie(b.first, chosen[b.second].second);
        });
        std::vector<std::pair<const FoundDevice*, std::string>> sorted;
        sorted.reserve(chosen.size());
        for (const auto& key : keys) sorted.push_back(std::move(chosen[key.second]));
        chosen = std::move(sorted);
    }

    std::vector<RangeRow> rows;
    rows.reserve(chosen.size());
    std::vector<std::string> strayGateways;
    for (const auto& entry : chosen) {
        const FoundDevice* const device = entry.first;
        RangeRow row{*device, {}};
        row.now.mask = request.mask.Text();
        row.now.dns = JoinDns(request.dns);
        if (request.gateway) {
            row.now.gateway = request.gateway->Text();
        } else {
            const auto own = AddressOf(GatewayOrNone(device->gateway));
            if (own && (*own == 0 || (*own & mask) == network)) {
                row.now.gateway = FormatIpv4(*own);
            } else {
                strayGateways.push_back(Printable(device->mac) + " " + Printable(device->gateway));
            }
        }
        rows.push_back(std::move(row));
    }
    if (!strayGateways.empty()) {
        return Outcome::Failed(std::to_string(strayGateways.size()) +
                               " of the devices have a gateway outside " +
                               BlockText(network, mask) + " (" + SomeOf(strayGateways) +
                               "); give --gateway, or --gateway 0.0.0.0 for none");
    }

    if (PrefixLength(mask) <= 30) {
        skipped.push_back(network);
        skipped.push_back(network | ~mask);
    }
    if (request.gateway) skipped.push_back(request.gateway->Value());
    for (const TakenAddress& t : taken) skipped.push_back(t.address);
    std::erase_if(skipped, [&](std::uint32_t a) { return a < first || a > last; });
    std::sort(skipped.begin(), skipped.end());
    skipped.erase(std::unique(skipped.begin(), skipped.end()), skipped.end());
    const std::uint64_t size = std::uint64_t{last} - first + 1;
    const std::uint64_t free = size - skipped.size();
    if (free < rows.size()) {
        return Outcome::Failed("the range " + RangeText(request) + " has " + std::to_string(free) +
                               (free == 1 ? " free address for " : " free addresses for ") +
                               std::to_string(rows.size()) +
                               " devices: " + std::to_string(rows.size() - free) + " missing (" +
                               std::to_string(skipped.size()) + " of its " + std::to_string(size) +
                               " addresses are taken, a gateway, or the network's or broadcast)");
    }
    std::uint64_t next = first;
    auto skip = skipped.begin();
    for (RangeRow& row : rows) {
        while (skip != skipped.end() && *skip == next) {
            ++skip;
            ++next;
        }
        row.now.ip = FormatIpv4(static_cast<std::uint32_t>(next++));
        // With the first row's gateway only the address differs, and it is neither the
        // network's nor the broadcast address, nor outside unicast: no block of those lies
        // within one subnet between two unicast ends.
        if (&row != &rows.front() && row.now.gateway == rows.front().now.gateway) continue;
        Ipv4Settings sent = row.now;
        if (sent.dns.empty()) sent.dns = kNoDns;
        if (Outcome workable = CheckWorkableSetting(sent); !workable) {
            return Outcome::Failed("settings that cannot work: " + workable.reason());
        }
    }
    return rows;
}

Result<std::vector<std::string>> ParseMacList(std::string_view text) {
    std::vector<std::string> macs;
    std::unordered_set<std::string> seen;
    const auto add = [&](const std::string& mac) {
        if (seen.insert(mac).second) macs.push_back(mac);
    };
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    const std::size_t firstLineEnd = text.find('\n', start == std::string_view::npos ? 0 : start);
    const std::string_view firstLine = start == std::string_view::npos
                                           ? std::string_view()
                                           : text.substr(start, firstLineEnd - start);
    // A plan, as a search writes one: JSON, or CSV with more columns than one.
    if (start != std::string_view::npos &&
        (text[start] == '[' || firstLine.find(',') != std::string_view::npos)) {
        auto rows = ParsePlan(text);
        if (!rows) return rows.outcome();
        for (const PlanRow& row : *rows) {
            const auto mac = NormaliseMac(row.mac);
            if (!mac) {
                return Outcome::Failed(RowPlace(row) + ": '" + Printable(row.mac) +
                                       "' is not a MAC address");
            }
            add(*mac);
        }
        return macs;
    }
    std::size_t line = 0;
    bool header = true;  // the first line may name the column
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view cell = text.substr(at, end - at);
        at = end + 1;
        ++line;
        const std::size_t from = cell.find_first_not_of(" \t\r");
        if (from == std::string_view::npos) continue;
        cell = cell.substr(from, cell.find_last_not_of(" \t\r") + 1 - from);
        if (std::exchange(header, false) && plan_text::Lower(cell) == "mac") continue;
        const auto mac = NormaliseMac(cell);
        if (!mac) {
            return Outcome::Failed("line " + std::to_string(line) + ": '" +
                                   Printable(std::string(cell)) +
                                   "' is not a MAC address; expected " + kMacForms);
        }
        if (macs.size() >= kMostDevicesPerSearch) {
            return Outcome::Failed("line " + std::to_string(line) + ": more than " +
                                   std::to_string(kMostDevicesPerSearch) + " MACs");
        }
        add(*mac);
    }
    if (macs.empty()) return Outcome::Failed("line 1: no MAC in the list");
    return macs;
}

}  // namespace korvane
