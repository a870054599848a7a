// SPDX-License-Identifier: MIT
#include "manager/plan_routes.h"

#include <algorithm>

#include "manager/relay_client.h"

namespace korvane {

Result<std::vector<std::string>> PlanRelays(std::vector<PlanRow>& plan,
                                            std::vector<std::string> named) {
    std::vector<std::string> known;  // the texts of those in `named` that are relays
    for (const std::string& text : named) {
        // A --via that is no relay is told where the options are checked.
        if (auto target = ParseRelayTarget(text)) known.push_back(target->text);
    }
    for (PlanRow& row : plan) {
        if (row.via == "-") row.via.clear();
        if (row.via.empty()) continue;
        auto target = ParseRelayTarget(row.via);
        if (!target) {
            return Outcome::Failed(RowPlace(row) + ": via: " + target.reason());
        }
        row.via = target->text;
        if (std::find(known.begin(), known.end(), row.via) != known.end()) continue;
        known.push_back(row.via);
        named.push_back(row.via);
    }
    return named;
}

}  // namespace korvane
