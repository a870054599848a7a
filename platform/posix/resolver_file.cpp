// SPDX-License-Identifier: MIT
#include "platform/posix/resolver_file.h"

namespace korvane::platform {
namespace {

// Reads the server address out of one resolver line, as a view that is valid only while the
// caller's text lives, and cuts a whole text into lines without losing a byte, so that joining
// them gives it back.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string ResolverFilePath(const HostConfig& config) {
    return config.resolverFile.empty() ? std::string("/etc/resolv.conf") : config.resolverFile;
}

std::optional<std::string_view> NameserverOf(std::string_view line) {
    constexpr std::string_view kKeyword = "nameserver";
    if (line.substr(0, kKeyword.size()) != kKeyword) return std::nullopt;
    line.remove_prefix(kKeyword.size());
    // Without a blank here, "nameservers a" would match too.
    if (line.empty() || !IsBlank(line.front())) return std::nullopt;
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    // "nameserver a;b" gives "a"; a keyword followed only by blanks gives an empty view, not
    // nullopt.
    std::size_t end = 0;
    // The C library cuts the address at the first of these.
    constexpr std::string_view kEnd = " \t\r\n;#";
    while (end < line.size() && kEnd.find(line[end]) == std::string_view::npos) ++end;
    return line.substr(0, end);
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // "a\n\nb" becomes "a\n", "\n" and "b".
        const std::size_t take = end == std::string_view::npos ? text.size() : end + 1;
        lines.emplace_back(text.substr(0, take));
        text.remove_prefix(take);
    }
    return lines;
}

}  // namespace korvane::platform
