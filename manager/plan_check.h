// SPDX-License-Identifier: MIT
#pragma once
// A plan against the devices a search found, before anything is sent: each row unchanged, a
// change, not found, or refused and why.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ipv4_settings.h"
#include "manager/found_device.h"
#include "manager/plan.h"
#include "manager/relay_client.h"
#include "platform/datagram_socket.h"
#include "protocol/discovery_packet.h"

namespace korvane {

// What became of a row. The check gives the first four; the rest are what sending a change
// comes to.
enum class RowResult {
    Unchanged,
    Change,  // what would be sent
    NotFound,
    Refused,
    Verified,
    VerifiedNoNotice,
    AppliedNotVerified,
    NoNotice,
    NotSent,
    Interrupted,  // Ctrl+C came before it was done
};
// As a report names it: "unchanged", "change", "not-found", "verified (no notice)", ...
const char* ResultName(RowResult result);

// A row's settings as a device would answer with them once it took them.
struct WantedSettings {
    std::string mac;  // twelve lower-case digits
    Ipv4Address ip, mask, gateway;
    std::vector<std::string> dns;  // at most two servers
    // As a device reports them, the servers joined ("": none named).
    Ipv4Settings Texts() const;
};

struct CheckedRow {
    PlanRow plan;
    std::optional<WantedSettings> wanted;  // none: the row is not understood
    std::optional<FoundDevice> old;        // what answered for its MAC
    std::string via;                       // the relay it answered through; "": the local segment
    RowResult outcome = RowResult::Unchanged;
    std::string reason;                    // why refused
    std::vector<std::string> differences;  // "ip A → B"
};

// An address that no device may be moved to, and whose it is.
struct TakenAddress {
    std::uint32_t address = 0;
    std::string whose;  // "this manager's own address (kv0)"
};

// The manager's own addresses on the interfaces it sends out of (`interfaces` by index; none:
// every one `known`), and those of the relays it uses: a device moved to one of them would cut
// the way to itself and to the others.
std::vector<TakenAddress> TakenAddresses(const std::vector<platform::BroadcastInterface>& known,
                                         const std::vector<std::uint32_t>& interfaces,
                                         const std::vector<RelayTarget>& relays);

// Each row of `plan` against the devices that answered. Refused: a row not understood, the
// same MAC or new IP as an earlier row, settings that cannot work, a taken address, an address
// held by a device the plan does not move, or devices that each take the next one's address.
std::vector<CheckedRow> CheckPlan(std::vector<PlanRow> plan, const std::vector<FoundDevice>& devices,
                                  const std::vector<TakenAddress>& taken);

// The DNS text of the request, in the form a device reports its servers and takes them (two at
// most, so it always fits the field). None in the plan: the servers the device reported, as
// they have always been sent back, unless one is an address no device takes (a local stub such
// as 127.0.0.53); then "0.0.0.0", which leaves the device's servers as they are.
std::string RequestDns(const WantedSettings& wanted, const FoundDevice& old);

}  // namespace korvane
