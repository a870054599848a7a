// SPDX-License-Identifier: MIT
#pragma once
// The texts of an address change as a user writes them (typed, or in a plan), checked before
// anything is sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ipv4_settings.h"
#include "base/outcome.h"

namespace korvane {

// Six pairs of hexadecimal digits joined by colons, by dashes or by nothing, in either case;
// the twelve lowercase digits every device answers with, or nullopt.
std::optional<std::string> NormaliseMac(std::string_view text);
inline constexpr char kMacForms[] = "02:88:ab:00:00:03, 02-88-AB-00-00-03 or 0288ab000003";

// "A/len" split into the address and the mask of that prefix length; a text without "/" is
// returned as it is with no mask; nullopt when the length is not 0 to 32.
struct AddressAndPrefix {
    std::string address;
    std::optional<std::string> mask;
};
std::optional<AddressAndPrefix> SplitPrefix(const std::string& text);

// Where the texts were written, which their failures name: options ("--ip: '...'", a mask
// required unless the length gives it) or a plan's cells ("ip '...'", an empty mask is no
// address either).
enum class WrittenAs { Options, Cells };
// "--ip: 'x' is not a dotted-quad IPv4 address", or "ip 'x' is ..." for a cell.
std::string NotDottedQuad(std::string_view field, const std::string& text, WrittenAs as);

// The ip (with an optional /len that may give the mask), mask and gateway of a change as
// written, read; `written`'s dns is not looked at. Fails with the first field that is not
// understood and why.
struct WrittenAddresses {
    Ipv4Address ip, mask, gateway;
};
Result<WrittenAddresses> ReadWrittenAddresses(const Ipv4Settings& written, WrittenAs as);

// What a device would take and could work with (CheckWorkableSetting) but hardly anybody
// means: each entry is one warning line.
std::vector<std::string> PlausibilityWarnings(std::uint32_t ip, std::uint32_t mask,
                                              std::uint32_t gateway);

}  // namespace korvane
