// SPDX-License-Identifier: MIT
#pragma once
// What every fuzzing harness shares: a failed property aborts, which libFuzzer reports with the
// input that broke it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvane::fuzz {

inline void Require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

// A dotted-decimal IPv4 text read the plain way: split at every dot, four pieces of one to three
// digits, each at most 255.
inline bool NaiveDottedQuad(const std::string& text) {
    std::vector<std::string> pieces(1);
    for (const char c : text) {
        if (c == '.') {
            pieces.emplace_back();
        } else {
            pieces.back() += c;
        }
    }
    if (pieces.size() != 4) return false;
    for (const std::string& piece : pieces) {
        if (piece.empty() || piece.size() > 3) return false;
        if (piece.find_first_not_of("0123456789") != std::string::npos) return false;
        if (std::stoi(piece) > 255) return false;
    }
    return true;
}

}  // namespace korvane::fuzz
