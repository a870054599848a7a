// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace korvane {

// The texts of `parts` in order with `separator` between each two; empty parts count as parts.
// `text` gives a part's text when the parts are no texts themselves.
template <typename Range, typename Text>
std::string Join(const Range& parts, std::string_view separator, const Text& text) {
    std::string joined;
    bool first = true;
    for (const auto& part : parts) {
        if (!first) joined += separator;
        first = false;
        joined += text(part);
    }
    return joined;
}

template <typename Range>
std::string Join(const Range& parts, std::string_view separator) {
    return Join(parts, separator, std::identity{});
}

}  // namespace korvane
