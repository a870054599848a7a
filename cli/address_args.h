// SPDX-License-Identifier: MIT
#pragma once
// The wait a user types for --wait, checked before anything is sent.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::cli {

// Longer waits are a typing mistake rather than a plan.
inline constexpr int kMostWaitSeconds = 3600;
// Plain decimal seconds (no sign, exponent, nan or inf) from 0 to kMostWaitSeconds.
std::optional<std::chrono::milliseconds> ParseWaitSeconds(std::string_view text);
// "3", "0.5": the seconds as a user would write them.
std::string SecondsText(std::chrono::milliseconds wait);

}  // namespace korvane::cli
