// SPDX-License-Identifier: MIT
#include "base/utf16le.h"

namespace korvane {

// Writes UTF-16 units as bytes, low byte first, and reads them back, by shifts and masks rather
// than by copying memory. Surrogates pass through unchecked in both directions.
std::string EncodeUtf16Le(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t u : units) {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

std::u16string DecodeUtf16Le(std::span<const std::uint8_t> bytes) {
    // The division rounds down, so five bytes give two units and 2 * i + 1 stays within the input.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return units;
}

std::u16string DecodeUtf16Le(std::string_view bytes) {
    return DecodeUtf16Le(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace korvane
