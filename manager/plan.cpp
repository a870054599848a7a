// SPDX-License-Identifier: MIT
#include "manager/plan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "manager/manager_endpoint.h"
#include "manager/plan_text.h"

namespace korvane {
namespace plan_text {

Outcome LineError(std::size_t line, const std::string& why) {
    return Outcome::Failed("line " + std::to_string(line) + ": " + why);
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return lower;
}

Outcome TooMany(std::size_t line) {
    return LineError(line, "more than " + std::to_string(kMostDevicesPerSearch) +
                               " rows; a search lists at most that many devices");
}

Outcome Overlong(std::size_t line) {
    return LineError(line, "a field longer than " + std::to_string(kMostFieldBytes) +
                               " bytes; no setting of a device is that long");
}

}  // namespace plan_text

std::string RowPlace(const PlanRow& row) {
    return row.item > 0 ? "item " + std::to_string(row.item) : "line " + std::to_string(row.line);
}

namespace {

using plan_text::CLineCounter;
using plan_text::kColumnList;
using plan_text::LineError;

// Where `text` stops being UTF-8 without NUL bytes: a plan is text, and a binary file is told
// apart before any of it is taken for a row. npos: nowhere.
std::size_t FirstNonText(std::string_view text) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = begin + text.size();
    for (const unsigned char* at = begin; at < end;) {
        // Eight ASCII bytes without a NUL at a time: a large plan is checked at once.
        if (end - at >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, at, sizeof word);
            constexpr std::uint64_t kHigh = 0x8080808080808080ULL, kOnes = 0x0101010101010101ULL;
            if ((word & kHigh) == 0 && ((word - kOnes) & ~word & kHigh) == 0) {
                at += 8;
                continue;
            }
        }
        const unsigned u = *at;
        if (u != 0 && u < 0x80) {
            ++at;
            continue;
        }
        // The shortest form only, no surrogate, nothing beyond U+10FFFF: what every reader takes
        // for the same characters.
        const std::ptrdiff_t length = u >= 0xC2 && u <= 0xDF   ? 2
                                      : u >= 0xE0 && u <= 0xEF ? 3
                                      : u >= 0xF0 && u <= 0xF4 ? 4
                                                               : 0;
        if (length == 0 || end - at < length) return static_cast<std::size_t>(at - begin);
        const unsigned second = at[1];
        const unsigned least = u == 0xE0 ? 0xA0 : u == 0xF0 ? 0x90 : 0x80;
        const unsigned most = u == 0xED ? 0x9F : u == 0xF4 ? 0x8F : 0xBF;
        if (second < least || second > most) return static_cast<std::size_t>(at - begin);
        for (std::ptrdiff_t k = 2; k < length; ++k) {
            if ((at[k] & 0xC0) != 0x80) return static_cast<std::size_t>(at - begin);
        }
        at += length;
    }
    return std::string_view::npos;
}

}  // namespace

Result<std::vector<PlanRow>> ParsePlan(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (const std::size_t bad = FirstNonText(text); bad != std::string_view::npos) {
        return LineError(CLineCounter(text).At(bad), text[bad] == '\0'
                                                         ? "a NUL byte: a plan is a text file"
                                                         : "not UTF-8 text: a plan is a text file");
    }
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return LineError(1, "an empty plan; it is CSV whose header names " + kColumnList +
                                ", or a JSON array");
    }
    if (text[first] == '[') return plan_text::ParseJson(text);
    return plan_text::ParseCsv(text);
}

Result<std::string> ReadPlanFile(const std::string& path) {
    std::ifstream file;
    if (path != "-") {
        // From UTF-8 whatever the system's code page.
        file.open(std::filesystem::path(std::u8string(path.begin(), path.end())),
                  std::ios::binary);
        if (!file) return Outcome::Failed("cannot be opened");
    }
    std::istream& stream = path == "-" ? std::cin : file;
    std::string text;
    std::array<char, 65536> chunk{};
    while (stream) {
        stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        text.append(chunk.data(), static_cast<std::size_t>(stream.gcount()));
        if (text.size() > kMostPlanBytes) {
            return Outcome::Failed("larger than " + std::to_string(kMostPlanBytes >> 20) +
                                   " MiB; a plan of every device a search lists is far smaller");
        }
    }
    if (stream.bad()) return Outcome::Failed("cannot be read");
    return text;
}

}  // namespace korvane
