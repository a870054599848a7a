// SPDX-License-Identifier: MIT
#pragma once
// A plan made from a range of addresses: the devices a search found (all, those a list names,
// or those that share one address) each given the next free address of the range, for apply.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipv4_settings.h"
#include "base/outcome.h"
#include "manager/found_device.h"
#include "manager/plan_check.h"

namespace korvane {

// "FIRST-LAST" or "FIRST-LAST/LEN" (the length gives the mask), both ends included.
struct AddressRange {
    Ipv4Address first, last;
    std::optional<Ipv4Address> mask;  // from /LEN
};
Result<AddressRange> ParseAddressRange(std::string_view text);

enum class PlanOrder { Mac, Ip };

// What every row of the plan shares, and which devices it moves.
struct RangeRequest {
    Ipv4Address first, last;
    Ipv4Address mask;
    // None: each device keeps its own gateway, which has to be none or in the new subnet.
    std::optional<Ipv4Address> gateway;
    std::vector<std::string> dns;  // at most two; none: each device keeps its servers
    PlanOrder order = PlanOrder::Mac;
    std::optional<Ipv4Address> only;               // just the devices that answer with it
    std::optional<std::vector<std::string>> macs;  // just these (twelve lower-case digits)
};

// Why the range, mask, gateway and servers cannot make a plan, before anything is searched: a
// reversed range, one not within one subnet of the mask, a gateway outside that subnet or
// inside the range, settings no device could work with.
Outcome CheckRangeRequest(const RangeRequest& request);

// One row: the device as it answered, and the settings the plan gives it.
struct RangeRow {
    FoundDevice device;
    Ipv4Settings now;
};

// The plan for `devices` (one each MAC, as a search lists them), in `request.order`, the
// addresses taken in turn from the range. Skipped: the addresses devices outside the plan answer
// with, the gateways any device answers with, the network and broadcast addresses of the subnet
// and `taken`. Fails, with nothing planned, for a bad request, MACs of the list that did not
// answer, no device to plan, a device's own gateway outside the new subnet without a gateway
// given, or too few free addresses (saying how many are missing).
Result<std::vector<RangeRow>> PlanFromRange(const RangeRequest& request,
                                            const std::vector<FoundDevice>& devices,
                                            const std::vector<TakenAddress>& taken = {});

// The MACs of a list (twelve lower-case digits, each once, in the list's order): a plan, such
// as search --csv or --json writes, or one MAC a line with an optional header "MAC". A failure
// says "line N: why".
Result<std::vector<std::string>> ParseMacList(std::string_view text);

}  // namespace korvane
