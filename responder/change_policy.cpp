// SPDX-License-Identifier: MIT
#include "responder/change_policy.h"

#include "base/text_join.h"
#include "base/utf.h"

namespace korvane {
namespace {

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

constexpr char kRefusesAll[] = ": no SetAddress is acted on";

}  // namespace

ChangePolicy ReadChangePolicy(const ServiceValues& values) {
    ChangePolicy policy;
    // Cut, a limit could read as another or as none at all.
    for (const char* key : {"commissionMinutes", "managers"}) {
        if (values.Cut(key)) policy.problems.push_back(CutValueText(key) + kRefusesAll);
    }
    const std::string minutes = Trimmed(Utf16ToUtf8(values.commissionMinutes));
    if (!minutes.empty()) {
        const bool digits = minutes.size() <= 6 &&
                            minutes.find_first_not_of("0123456789") == std::string::npos;
        if (digits) {
            policy.commission = std::chrono::minutes(std::stoll(minutes));
        } else {
            policy.problems.push_back("commissionMinutes \"" + minutes +
                                      "\" is not a number of minutes from 0 to " +
                                      std::to_string(kMostCommissionMinutes) + kRefusesAll);
        }
    }
    const std::string list = Utf16ToUtf8(values.managers);
    if (!Trimmed(list).empty()) {
        std::vector<Ipv4Block> blocks;
        std::vector<std::string> texts;
        std::size_t start = 0;
        while (start <= list.size()) {
            const std::size_t end = std::min(list.find(',', start), list.size());
            const std::string entry = Trimmed(list.substr(start, end - start));
            start = end + 1;
            // A comma left at the end names nothing.
            if (entry.empty() && end == list.size()) break;
            const auto block = ParseIpv4Block(entry);
            if (!block) {
                policy.problems.push_back("managers: \"" + entry +
                                          "\" is not an IPv4 address or CIDR block (A.B.C.D or "
                                          "A.B.C.D/LEN)" + kRefusesAll);
                blocks.clear();
                break;
            }
            blocks.push_back(*block);
            texts.push_back(entry);
        }
        policy.managersText = Join(texts, ", ");
        if (!blocks.empty()) policy.managers = std::move(blocks);
    }
    return policy;
}

ChangePolicy ReadChangePolicy(CDeviceFiles& files, const ConfigLocation& location) {
    if (const Outcome readable = files.ConfigReadable(location); !readable) {
        ChangePolicy policy;
        policy.unreadable = true;
        policy.problems.push_back("configuration file " + readable.reason() + kRefusesAll);
        return policy;
    }
    return ReadChangePolicy(files.ReadChangeValues(location));
}

Outcome ChangeAllowed(const ChangePolicy& policy, std::uint32_t source,
                      std::chrono::milliseconds sinceStart) {
    if (policy.unreadable) {
        return Outcome::Failed("the settings of who may change the device cannot be read");
    }
    if (!policy.problems.empty()) {
        return Outcome::Failed("the settings of who may change the device are not understood");
    }
    if (policy.commission && sinceStart >= *policy.commission) {
        return Outcome::Failed("commissioning window closed (commissionMinutes " +
                               std::to_string(policy.commission->count()) + ")");
    }
    if (policy.managers) {
        bool allowed = false;
        for (const Ipv4Block& block : *policy.managers) allowed = allowed || block.Contains(source);
        if (!allowed) return Outcome::Failed(FormatIpv4(source) + " is not in managers");
    }
    return Outcome::Done();
}

std::string DescribeCommission(const ChangePolicy& policy,
                               std::optional<std::chrono::milliseconds> sinceStart) {
    if (!policy.problems.empty()) return "not understood: no change accepted";
    if (!policy.commission) return "changes accepted at any time";
    const auto window = *policy.commission;
    if (window.count() == 0) return "window closed: no change accepted";
    if (!sinceStart) {
        return "changes accepted for " + std::to_string(window.count()) +
               " minutes after the responder starts";
    }
    if (*sinceStart >= window) return "window closed";
    const auto left = std::chrono::ceil<std::chrono::minutes>(window - *sinceStart);
    return "changes accepted for " + std::to_string(left.count()) + " more minute" +
           (left.count() == 1 ? "" : "s");
}

std::string DescribeManagers(const ChangePolicy& policy) {
    if (!policy.problems.empty()) return "not understood: no change accepted";
    if (!policy.managers) return "any manager";
    return "changes only from " + policy.managersText;
}

}  // namespace korvane
