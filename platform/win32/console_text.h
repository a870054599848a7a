// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane::platform {

// How many bytes at the start of `bytes` end on a whole UTF-8 sequence: the rest waits for
// the next chunk. A malformed sequence counts as whole, so it never holds text back.
std::size_t WholeUtf8Prefix(std::string_view bytes);

}  // namespace korvane::platform
