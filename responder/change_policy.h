// SPDX-License-Identifier: MIT
#pragma once
// Who may change this device, as its administrator chose in section "service": a SetAddress is
// acted on only within "commissionMinutes" of the responder's start and only from the
// addresses of "managers". Neither set: every one is, as the protocol has it. A value that is
// not understood refuses every change: a limit mistyped must never mean no limit. Both keys are
// read again for every SetAddress, so an edit holds from the next change on, without a restart.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/address_text.h"
#include "base/outcome.h"
#include "device/device_files.h"

namespace korvane {

// At most this many minutes (about two years): six digits.
inline constexpr std::int64_t kMostCommissionMinutes = 999999;

struct ChangePolicy {
    std::optional<std::chrono::minutes> commission;  // none: at any time
    std::optional<std::vector<Ipv4Block>> managers;  // none: from any source
    std::string managersText;                        // the entries as understood, ", " between
    // The values not understood, each in words; any of them refuses every change.
    std::vector<std::string> problems;
    bool unreadable = false;  // config.ini could not be read at all
};

ChangePolicy ReadChangePolicy(const ServiceValues& values);
// The policy as config.ini holds it at this moment. A file that cannot be read now refuses every
// change too: a limit must not fall away with the file that held it.
ChangePolicy ReadChangePolicy(CDeviceFiles& files, const ConfigLocation& location);

// Whether a SetAddress from `source` that arrived `sinceStart` after the responder started is
// acted on, and why not. Through a relay the source is the relay's address.
Outcome ChangeAllowed(const ChangePolicy& policy, std::uint32_t source,
                      std::chrono::milliseconds sinceStart);

// What each setting means now for a responder that started `sinceStart` ago (nullopt: not known,
// the rule is told instead): "changes accepted for 12 more minutes", "window closed", "any
// manager"...
std::string DescribeCommission(const ChangePolicy& policy,
                               std::optional<std::chrono::milliseconds> sinceStart);
std::string DescribeManagers(const ChangePolicy& policy);

}  // namespace korvane
