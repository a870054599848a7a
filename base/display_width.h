// SPDX-License-Identifier: MIT
#pragma once
// How many terminal columns a text takes: what lines up tables and keeps lines within a screen.

#include <cstddef>
#include <string_view>

namespace korvane {

// 0 for a combining mark, a zero-width or a control character, 2 for a wide (East Asian,
// emoji) one, 1 otherwise.
std::size_t CodePointWidth(char32_t codePoint);

// The columns UTF-8 `text` takes; a byte that is not UTF-8 counts as the one replacement
// character it shows as.
std::size_t DisplayWidth(std::string_view text);

}  // namespace korvane
