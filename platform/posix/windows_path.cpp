// SPDX-License-Identifier: MIT
#include "platform/windows_path.h"

#include <vector>

#include "platform/posix/host_files.h"

namespace korvane::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::string HostPath(const HostConfig& config, std::string_view utf8Path) {
    if (utf8Path.size() < 2 || !IsAsciiLetter(utf8Path[0]) || utf8Path[1] != ':') {
        return std::string(utf8Path);
    }
    std::string out = DeviceRoot(config) + '/';
    out += static_cast<char>(utf8Path[0] | 0x20);

    // A drive-relative name (c:config.ini) resolves against the drive's current directory,
    // which is its root for a process that never changed it. ".." stops at the root, as on
    // Windows, so no name reaches outside the tree.
    const std::string_view rest = utf8Path.substr(2);
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        std::size_t end = pos;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        const std::string_view part = rest.substr(pos, end - pos);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = end + 1;
    }
    for (const std::string_view part : parts) {
        out += '/';
        out += part;
    }
    if (!rest.empty() && IsSeparator(rest.back())) out += '/';
    return out;
}

}  // namespace korvane::platform
