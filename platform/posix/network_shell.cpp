// SPDX-License-Identifier: MIT
#include "platform/posix/network_shell.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/file.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/address_text.h"
#include "platform/posix/host_files.h"
#include "platform/posix/resolver_file.h"
#include "platform/posix/spawn.h"

namespace korvane::platform {
namespace {

constexpr std::chrono::milliseconds kCommandTimeout(2000);

// Parsed here rather than left to `ip`, which would read a group with a leading zero as octal.
std::optional<std::string> CanonicalAddress(std::string_view text) {
    const auto value = ParseIpv4(text);
    if (!value) return std::nullopt;
    return FormatIpv4(*value);
}

// The kernel's own rule for interface names, then whether the host has one by that name.
bool IsExistingInterface(const std::string& name) {
    if (name.empty() || name.size() >= IFNAMSIZ || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0 || u == '/' || u == ':' || u == ' ' || (u >= '\t' && u <= '\r')) return false;
    }
    return ::if_nametoindex(name.c_str()) != 0;
}

// Rewrites the resolver file in place: the same inode, so a bind-mounted file stays mounted.
// `edit` gets the lines and the indexes of the nameserver lines among them.
template <class Edit>
void EditResolverFile(Edit edit) {
    const std::string path = ResolverFilePath();
    CUniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (fd.Get() < 0) return;
    // Two edits in a row (primary, then the second server) must not interleave with another
    // process doing the same.
    while (::flock(fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    std::string text;
    if (!ReadAll(fd.Get(), text)) return;
    std::vector<std::string> lines = SplitLines(text);
    std::vector<std::size_t> servers;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (NameserverOf(lines[i])) servers.push_back(i);
    }
    edit(lines, servers);
    std::string out;
    for (const std::string& line : lines) out += line;
    if (out == text) return;
    if (WriteAllAt(fd.Get(), out, 0)) {
        while (::ftruncate(fd.Get(), static_cast<off_t>(out.size())) != 0 && errno == EINTR) {
        }
        ::fsync(fd.Get());
    }
}

void InsertLine(std::vector<std::string>& lines, std::size_t at, const std::string& line) {
    if (at == lines.size() && !lines.empty() && lines.back().back() != '\n') {
        lines.back() += '\n';
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
}

}  // namespace

CIpNetworkShell::CIpNetworkShell()
    : ipProgram(FindProgram({"/usr/sbin/ip", "/sbin/ip", "/bin/ip"})) {}

bool CIpNetworkShell::SetStaticAddress(const std::string& connectionName, const std::string& ip,
                                       const std::string& mask, const std::string& gateway) {
    const auto address = CanonicalAddress(ip);
    const auto maskValue = ParseIpv4(mask);
    const auto via = CanonicalAddress(gateway);
    if (!address || !maskValue || !via || ipProgram.empty()) return false;
    const std::uint32_t hostBits = ~*maskValue;
    if ((hostBits & (hostBits + 1)) != 0) return false;  // ones not contiguous
    if (!IsExistingInterface(connectionName)) return false;
    const std::string prefix = std::to_string(std::popcount(*maskValue));

    // The interface's own default routes go (flushing its last address drops most of them,
    // the route flush the rest). "prepend" puts the new route ahead of any other interface's
    // default route of the same metric without removing it, which "replace" would.
    const std::vector<std::vector<std::string>> commands = {
        {ipProgram, "-4", "addr", "flush", "dev", connectionName},
        {ipProgram, "addr", "add", *address + "/" + prefix, "broadcast", "+", "dev",
         connectionName},
        {ipProgram, "-4", "route", "flush", "exact", "0.0.0.0/0", "table", "main", "dev",
         connectionName},
        {ipProgram, "route", "prepend", "default", "via", *via, "dev", connectionName, "metric",
         "1"},
    };
    for (const auto& command : commands) RunProgram(command, kCommandTimeout);
    return true;
}

void CIpNetworkShell::SetPrimaryDns(const std::string& /*connectionName*/,
                                    const std::string& server) {
    const auto address = CanonicalAddress(server);
    if (!address) return;
    const std::string line = "nameserver " + *address + "\n";
    EditResolverFile(
        [&line](std::vector<std::string>& lines, const std::vector<std::size_t>& servers) {
            const std::size_t at = servers.empty() ? lines.size() : servers.front();
            for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
            }
            InsertLine(lines, at, line);
        });
}

void CIpNetworkShell::AddDns(const std::string& /*connectionName*/, const std::string& server,
                             int index) {
    const auto address = CanonicalAddress(server);
    if (!address) return;
    const std::string line = "nameserver " + *address + "\n";
    EditResolverFile([&](std::vector<std::string>& lines, const std::vector<std::size_t>& servers) {
        for (const std::size_t i : servers) {
            if (NameserverOf(lines[i]) == std::string_view(*address)) return;  // listed already
        }
        const std::size_t position = index > 1 ? static_cast<std::size_t>(index - 1) : 0;
        std::size_t at = lines.size();
        if (position < servers.size()) {
            at = servers[position];
        } else if (!servers.empty()) {
            at = servers.back() + 1;
        }
        InsertLine(lines, at, line);
    });
}

}  // namespace korvane::platform
