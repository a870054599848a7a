// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

// UTF-16LE bytes, whatever the host's byte order: the form of registry strings and of
// Unicode profile files. No byte-order mark is added or expected.
std::string EncodeUtf16Le(std::u16string_view units);
// Every whole unit of `bytes`; an odd last byte is left out.
std::u16string DecodeUtf16Le(std::span<const std::uint8_t> bytes);
std::u16string DecodeUtf16Le(std::string_view bytes);

}  // namespace korvane
