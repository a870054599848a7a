// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvane {

// Four groups of one to three decimal digits, each at most 255, joined by single dots, with
// nothing before or after: the only address form that is ever applied to a host.
bool IsDottedDecimal(std::string_view text);
// The four numbers of a text that IsDottedDecimal accepts.
std::optional<std::array<int, 4>> ParseDottedDecimal(std::string_view text);

}  // namespace korvane
