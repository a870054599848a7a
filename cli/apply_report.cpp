// SPDX-License-Identifier: MIT
#include "cli/apply_report.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/display_width.h"
#include "cli/output.h"
#include "manager/plan.h"

namespace korvane::cli {
namespace {

std::string MacText(const ApplyRow& row) {
    return Printable(row.wanted ? row.wanted->mac : row.plan.mac);
}

// "line  3  0288ab000001  ": the row's place and MAC, padded to the widest of the plan's.
std::string Lead(const ApplyRow& row, const RowColumns& columns) {
    // "line 3" or "item 3", its number right-aligned.
    const std::string place = RowPlace(row.plan);
    const std::size_t at = place.find(' ') + 1;
    const std::size_t digits = place.size() - at;
    const std::string mac = MacText(row);
    return place.substr(0, at) + std::string(columns.place - std::min(columns.place, digits), ' ') +
           place.substr(at) + "  " + mac +
           std::string(columns.mac - std::min(columns.mac, DisplayWidth(mac)), ' ') + "  ";
}

// "36.4": tenths of a second.
std::string TenthsText(long long ms) {
    const long long tenths = (ms + 50) / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

nlohmann::ordered_json RowJson(const ApplyRow& row, bool withVia) {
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
    json["ip"] = row.wanted ? row.wanted->ip.Text() : row.plan.ip;
    json["mask"] = row.wanted ? row.wanted->mask.Text() : row.plan.mask;
    json["gateway"] = row.wanted ? row.wanted->gateway.Text() : row.plan.gateway;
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

}  // namespace

RowColumns ColumnsOf(const std::vector<ApplyRow>& rows) {
    RowColumns columns;
    for (const ApplyRow& row : rows) {
        const std::string place = RowPlace(row.plan);
        columns.place = std::max(columns.place, place.size() - place.find(' ') - 1);
        columns.mac = std::max(columns.mac, DisplayWidth(MacText(row)));
    }
    return columns;
}

std::string PlanLine(const ApplyRow& row, const RowColumns& columns) {
    const std::string lead = Lead(row, columns);
    switch (row.outcome) {
        case RowResult::Unchanged:
            return lead + "unchanged\n";
        case RowResult::Change: {
            const std::string change = lead + "change: ";
            return Wrapped(change, row.differences, DisplayWidth(change));
        }
        case RowResult::NotFound:
            return lead + "not found\n";
        default:
            return Wrapped(lead, {"refused: " + row.reason}, DisplayWidth(lead));
    }
}

std::string DoneLine(const ApplyRow& row, const RowColumns& columns) {
    const std::string lead = Lead(row, columns);
    std::string what;
    switch (row.outcome) {
        case RowResult::Verified:
        case RowResult::VerifiedNoNotice:
            what = std::string(ResultName(row.outcome)) +
                   (row.elapsedMs ? " after " + TenthsText(*row.elapsedMs) + " s" : "");
            break;
        case RowResult::Refused:
            what = "refused: " + row.reason;
            break;
        case RowResult::Interrupted:
            what = "interrupted: " + row.reason;
            break;
        case RowResult::Unchanged:
            what = "unchanged";
            break;
        case RowResult::NotFound:
            what = "not found";
            break;
        default:
            what = "failed: " + row.reason;
            break;
    }
    std::vector<std::string> parts = {what};
    if (!row.via.empty()) parts.push_back("via " + Printable(row.via));
    return Wrapped(lead, parts, DisplayWidth(lead));
}

std::string SummaryLine(const std::vector<ApplyRow>& rows, std::chrono::milliseconds took) {
    const ApplySummary summary = Summarise(rows);
    std::string text = std::to_string(summary.verified) + " verified, " +
                       std::to_string(summary.unsuccessful) + " failed, " +
                       std::to_string(summary.refused) + " refused";
    const auto add = [&text](std::size_t count, const char* what) {
        if (count > 0) text += ", " + std::to_string(count) + " " + what;
    };
    add(summary.notFound, "not found");
    add(summary.unchanged, "unchanged");
    add(summary.interrupted, "interrupted");
    return text + " in " + TenthsText(took.count()) + " s\n";
}

std::string ReportJson(const std::vector<ApplyRow>& rows, bool withVia) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ApplyRow& row : rows) list.push_back(RowJson(row, withVia));
    return list.dump(-1, ' ', true) + "\n";
}

}  // namespace korvane::cli
