// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace korvane {

// SipHash-2-4: a keyed hash short inputs can be tagged with, so that only the holder of the key
// can make or check a tag.
using KeyedHashKey = std::array<std::uint8_t, 16>;
std::uint64_t KeyedHash(const KeyedHashKey& key, std::span<const std::uint8_t> message);

}  // namespace korvane
