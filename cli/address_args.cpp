// SPDX-License-Identifier: MIT
#include "cli/address_args.h"

namespace korvane::cli {

std::optional<std::chrono::milliseconds> ParseWaitSeconds(std::string_view text) {
    long long whole = 0;
    std::size_t pos = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        whole = whole * 10 + (text[pos] - '0');
        // Tested at each digit, so a long run of digits is refused before it can overflow.
        if (whole > kMostWaitSeconds) return std::nullopt;
    }
    const bool wholeDigits = pos > 0;
    long long thousandths = 0;
    bool fractionDigits = false;
    if (pos < text.size() && text[pos] == '.') {
        int scale = 100;
        // The scale runs 100, 10, 1, 0: digits after the third are still checked but add nothing,
        // so "2.0509" gives 2050 ms.
        for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            thousandths += (text[pos] - '0') * scale;
            scale /= 10;
            fractionDigits = true;
        }
    }
    // Refuses trailing text, an empty text and a lone "."; "5." and ".5" both pass.
    if (pos != text.size() || (!wholeDigits && !fractionDigits)) return std::nullopt;
    const long long ms = whole * 1000 + thousandths;
    // "3600.5" passes the test on whole seconds and is caught here.
    if (ms > kMostWaitSeconds * 1000LL) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

std::string SecondsText(std::chrono::milliseconds wait) {
    std::string text = std::to_string(wait.count() / 1000);
    long long rest = wait.count() % 1000;
    if (rest == 0) return text;
    // Adding 1000 keeps the leading zeros: 50 becomes "1050", then "050", and "05" once the last
    // zero is dropped.
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    return text + '.' + fraction;
}

}  // namespace korvane::cli
