// SPDX-License-Identifier: MIT
#pragma once
// The texts a user types for set-address and --wait, checked before anything is sent.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::cli {

// Six pairs of hexadecimal digits joined by colons, by dashes or by nothing, in either case;
// the twelve lowercase digits every device answers with, or nullopt.
std::optional<std::string> NormaliseMac(std::string_view text);
inline constexpr char kMacForms[] = "02:88:ab:00:00:03, 02-88-AB-00-00-03 or 0288ab000003";

// Longer waits are a typing mistake rather than a plan.
inline constexpr int kMostWaitSeconds = 3600;
// Plain decimal seconds (no sign, exponent, nan or inf) from 0 to kMostWaitSeconds.
std::optional<std::chrono::milliseconds> ParseWaitSeconds(std::string_view text);
// "3", "0.5": the seconds as a user would write them.
std::string SecondsText(std::chrono::milliseconds wait);

// "A/len" split into the address and the mask of that prefix length; a text without "/" is
// returned as it is with no mask; nullopt when the length is not 0 to 32.
struct AddressAndPrefix {
    std::string address;
    std::optional<std::string> mask;
};
std::optional<AddressAndPrefix> SplitPrefix(const std::string& text);

// What a device would take and could work with (CheckWorkableSetting) but hardly anybody
// means: each entry is one warning line.
std::vector<std::string> PlausibilityWarnings(std::uint32_t ip, std::uint32_t mask,
                                              std::uint32_t gateway);

}  // namespace korvane::cli
