// SPDX-License-Identifier: MIT
#include "cli/apply_report.h"

#include <nlohmann/json.hpp>

#include "cli/output.h"

namespace korvane::cli {
namespace {

std::string Joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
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

std::string PlanLine(const ApplyRow& row) {
    std::string text = "line " + std::to_string(row.plan.line) + "  " +
                       Printable(row.wanted ? row.wanted->mac : row.plan.mac) + "  ";
    switch (row.outcome) {
        case RowResult::Unchanged: return text + "unchanged\n";
        case RowResult::Change: return text + "change: " + Joined(row.differences) + "\n";
        case RowResult::NotFound: return text + "not found\n";
        default: return text + "refused: " + row.reason + "\n";
    }
}

std::string ReportTable(const std::vector<ApplyRow>& rows, bool withVia) {
    std::vector<std::vector<std::string>> lines;
    lines.push_back({"line", "MAC", "result", "elapsed_ms"});
    if (withVia) lines.back().push_back("via");
    lines.back().push_back("settings or reason");
    for (const ApplyRow& row : rows) {
        std::string detail = row.reason;
        if (detail.empty()) detail = Joined(row.differences);
        lines.push_back({std::to_string(row.plan.line),
                         Printable(row.wanted ? row.wanted->mac : row.plan.mac),
                         ResultName(row.outcome),
                         row.elapsedMs ? std::to_string(*row.elapsedMs) : "-"});
        if (withVia) lines.back().push_back(row.via.empty() ? "-" : row.via);
        lines.back().push_back(detail);
    }
    return TableText(lines, true);
}

std::string ReportJson(const std::vector<ApplyRow>& rows, bool withVia) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ApplyRow& row : rows) list.push_back(RowJson(row, withVia));
    return list.dump(-1, ' ', true) + "\n";
}

}  // namespace korvane::cli
