// SPDX-License-Identifier: MIT
#pragma once
// What the CSV and the JSON reader of a plan share: its columns, the form of a failure and the
// lines of the text.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/outcome.h"
#include "manager/plan.h"

namespace korvane::plan_text {

inline constexpr std::array<const char*, 5> kColumns = {"MAC", "IP", "mask", "gateway", "dns"};
// Read when present: the relay a row's device is behind.
inline constexpr const char* kViaColumn = "via";
inline const std::string kColumnList = "MAC, IP, mask, gateway and dns";

// "line N: why"
Outcome LineError(std::size_t line, const std::string& why);
// ASCII letters in lower case, the rest as it is.
std::string Lower(std::string_view text);
Outcome TooMany(std::size_t line);
Outcome Overlong(std::size_t line);

// Line numbers of offsets that mostly grow, counted once.
class CLineCounter {
public:
    explicit CLineCounter(std::string_view text) : text(text) {}

    std::size_t At(std::size_t offset) {
        offset = std::min(offset, text.size());
        const auto newlines = [&](std::size_t from, std::size_t to) {
            return static_cast<std::size_t>(
                std::count(text.begin() + static_cast<std::ptrdiff_t>(from),
                           text.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
        };
        if (offset >= counted) {
            line += newlines(counted, offset);
        } else {
            line -= newlines(offset, counted);
        }
        counted = offset;
        return line;
    }

private:
    std::string_view text;
    std::size_t counted = 0;
    std::size_t line = 1;
};

// The rows of a plan whose text holds no NUL and is UTF-8 (ParsePlan checked it).
Result<std::vector<PlanRow>> ParseCsv(std::string_view text);
Result<std::vector<PlanRow>> ParseJson(std::string_view text);

}  // namespace korvane::plan_text
