// SPDX-License-Identifier: MIT
#pragma once
// One device change as the change log keeps it: who asked, from where, what the device had,
// what it was asked to take, and what came of it.

#include <optional>
#include <string>

#include "base/ipv4_settings.h"

namespace korvane {

struct ChangeRecord {
    std::string time;        // UTC, as 2027-01-04T10:03:00Z
    std::string user, host;  // the manager's
    std::string mac;
    std::optional<Ipv4Settings> old;  // none: not known (set-address does not search first)
    Ipv4Settings wanted;
    std::string via;  // the relay it went through; "": the local segment
    std::string result, reason;
};

// One JSON object and its line feed, with the keys time, user, host, mac, old_ip, old_mask,
// old_gateway, old_dns (null when not known), ip, mask, gateway, dns, via (null: the local
// segment), result and reason; texts that are no UTF-8 are made so.
std::string ChangeLogLine(const ChangeRecord& record);

}  // namespace korvane
