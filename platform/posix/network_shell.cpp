// SPDX-License-Identifier: MIT
#include "platform/posix/network_shell.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/address_text.h"
#include "base/text_join.h"
#include "platform/posix/host_files.h"
#include "platform/posix/resolver_file.h"
#include "platform/posix/spawn.h"
#include "platform/posix/system_message.h"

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
Outcome EditResolverFile(const std::string& path, Edit edit) {
    // Never blocking: a FIFO or a device by that name, or a lock that another process keeps,
    // must not hold the responder for good.
    CUniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644));
    struct stat info {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &info) != 0) {
        return Outcome::Failed("cannot open " + path + ": " + SystemMessage(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return Outcome::Failed("cannot edit " + FileReason(path, EINVAL));
    }
    // Two edits in a row (primary, then the second server) must not interleave with another
    // process doing the same.
    if (!LockWithin(fd.Get(), LOCK_EX, kFileLockWait)) {
        return Outcome::Failed("cannot edit " + FileReason(path, errno));
    }
    std::string text;
    if (!ReadAtMost(fd.Get(), kMaxResolverFileBytes, text)) {
        return Outcome::Failed("cannot read " + FileReason(path, errno, kMaxResolverFileBytes));
    }
    std::vector<std::string> lines = SplitLines(text);
    std::vector<std::size_t> servers;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (NameserverOf(lines[i])) servers.push_back(i);
    }
    edit(lines, servers);
    std::string out;
    for (const std::string& line : lines) out += line;
    if (out == text) return Outcome::Done();
    if (!WriteAllAt(fd.Get(), out, 0)) {
        return Outcome::Failed("cannot write " + path + ": " + SystemMessage(errno));
    }
    while (::ftruncate(fd.Get(), static_cast<off_t>(out.size())) != 0 && errno == EINTR) {
    }
    ::fsync(fd.Get());
    return Outcome::Done();
}

void InsertLine(std::vector<std::string>& lines, std::size_t at, const std::string& line) {
    if (at == lines.size() && !lines.empty() && lines.back().back() != '\n') {
        lines.back() += '\n';
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
}

// One `ip` run: done on exit status 0, otherwise the command and what `ip` said.
Outcome RunIp(const std::vector<std::string>& command) {
    const std::string shown = Join(command, " ");
    const auto run = RunProgramCapturing(command, kCommandTimeout);
    if (!run) return Outcome::Failed(shown + ": " + run.reason());
    if (WIFEXITED(run->status) && WEXITSTATUS(run->status) == 0) return Outcome::Done();
    std::string said = run->output;
    for (char& c : said) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!said.empty() && said.back() == ' ') said.pop_back();
    if (said.empty()) {
        said = WIFEXITED(run->status) ? "exit status " + std::to_string(WEXITSTATUS(run->status))
                                      : "killed";
    }
    return Outcome::Failed(shown + ": " + said);
}

// `ip` output, or nullopt when it failed.
std::optional<std::string> IpOutput(const std::vector<std::string>& command) {
    const auto run = RunProgramCapturing(command, kCommandTimeout);
    if (!run || !WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) return std::nullopt;
    return run->output;
}

std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t begin = line.find_first_not_of(" \t", pos);
        if (begin == std::string_view::npos) break;
        const std::size_t end = std::min(line.find_first_of(" \t", begin), line.size());
        words.emplace_back(line.substr(begin, end - begin));
        pos = end;
    }
    return words;
}

// One default route of the interface as `ip route show ... dev D` prints it.
struct DefaultRoute {
    std::string via;  // empty: no gateway
    std::string metric = "0";
    std::string proto;
    std::string scope;
};

// The interface's single-path default routes of the main table. Multipath routes are left
// alone: no address change of this program makes one.
std::optional<std::vector<DefaultRoute>> DefaultRoutesOf(const std::string& ip,
                                                         const std::string& dev) {
    const auto text =
        IpOutput({ip, "-4", "route", "show", "exact", "0.0.0.0/0", "table", "main", "dev", dev});
    if (!text) return std::nullopt;
    std::vector<DefaultRoute> routes;
    for (const std::string& line : SplitLines(*text)) {
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words.front() != "default") continue;
        DefaultRoute route;
        bool multipath = false;
        for (std::size_t i = 1; i < words.size(); ++i) {
            const bool hasValue = i + 1 < words.size();
            if (words[i] == "nexthop") multipath = true;
            if (!hasValue) continue;
            if (words[i] == "via")
                route.via = words[++i];
            else if (words[i] == "metric")
                route.metric = words[++i];
            else if (words[i] == "proto")
                route.proto = words[++i];
            else if (words[i] == "scope")
                route.scope = words[++i];
        }
        if (!multipath) routes.push_back(route);
    }
    return routes;
}

bool Contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// One IPv4 address of the interface as `ip -o addr show` lists it.
struct InterfaceAddress {
    std::string text;  // "A/P"
    std::uint32_t value = 0;
    int prefix = 0;
    bool secondary = false;
};

// The interface's IPv4 addresses, as the kernel's address dump gives them.
std::optional<std::vector<InterfaceAddress>> AddressesOf(const std::string& ip,
                                                         const std::string& dev) {
    const auto text = IpOutput({ip, "-4", "-o", "addr", "show", "dev", dev});
    if (!text) return std::nullopt;
    std::vector<InterfaceAddress> addresses;
    for (const std::string& line : SplitLines(*text)) {
        const std::vector<std::string> words = Words(line);
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i] != "inet") continue;
            InterfaceAddress address;
            address.text = words[i + 1];
            const std::size_t slash = address.text.find('/');
            const auto value = ParseIpv4(address.text.substr(0, slash));
            if (!value || slash == std::string::npos) return std::nullopt;
            address.value = *value;
            address.prefix = std::atoi(address.text.c_str() + slash + 1);
            address.secondary = Contains(words, "secondary");
            addresses.push_back(address);
        }
    }
    return addresses;
}

bool HasAddress(const std::vector<InterfaceAddress>& list, const std::string& text) {
    return std::any_of(list.begin(), list.end(),
                       [&](const InterfaceAddress& address) { return address.text == text; });
}

std::optional<std::string> ReadSetting(const std::string& path) {
    CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (fd.Get() < 0 || !ReadAtMost(fd.Get(), 64, text)) return std::nullopt;
    return text;
}

// Whether the kernel promotes a secondary address when the primary of its subnet goes (it does
// when the interface's setting or "all" says so), after asking for it. A read-only /proc/sys,
// as in containers or under ProtectKernelTunables, leaves it off.
bool PromotesSecondaries(const std::string& dev) {
    const std::string conf = "/proc/sys/net/ipv4/conf/";
    const std::string own = conf + dev + "/promote_secondaries";
    if (ReadSetting(conf + "all/promote_secondaries") == "1\n") return true;
    if (ReadSetting(own) == "1\n") return true;
    CUniqueFd fd(::open(own.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.Get() < 0 || !WriteAll(fd.Get(), "1\n")) return false;
    return ReadSetting(own) == "1\n";
}

}  // namespace

CIpNetworkShell::CIpNetworkShell(const HostConfig& config, std::vector<std::string> candidates)
    : resolverFile(ResolverFilePath(config)), candidates(std::move(candidates)) {}

const std::string& CIpNetworkShell::Program() {
    if (ipProgram.empty()) ipProgram = FindProgram(candidates);
    return ipProgram;
}

Outcome CIpNetworkShell::CheckReady() {
    if (!Program().empty()) return Outcome::Done();
    return Outcome::Failed("no ip program at " + Join(candidates, ", "));
}

// The connection is the interface itself.
Result<std::string> CIpNetworkShell::ConnectionName(const std::string& adapterId) {
    if (!IsExistingInterface(adapterId)) {
        return Outcome::Failed("no network connection for " + adapterId);
    }
    return adapterId;
}

Outcome CIpNetworkShell::SetStaticAddress(const std::string& connectionName,
                                          const Ipv4Settings& settings) {
    const std::string& ip = settings.ip;
    const std::string& mask = settings.mask;
    const std::string& gateway = settings.gateway;
    const auto addressValue = ParseIpv4(ip);
    const auto maskValue = ParseIpv4(mask);
    const auto viaValue = ParseIpv4(gateway);
    if (!addressValue || !maskValue || !viaValue) {
        return Outcome::Failed("not dotted decimal: " + ip + " " + mask + " " + gateway);
    }
    if (!IsContiguousMask(*maskValue)) {
        return Outcome::Failed("mask without contiguous ones: " + mask);
    }
    if (!IsExistingInterface(connectionName)) {
        return Outcome::Failed("no interface " + connectionName);
    }
    const Outcome ready = CheckReady();
    if (!ready) return ready;
    const std::string& program = Program();
    const std::string address =
        FormatIpv4(*addressValue) + "/" + std::to_string(std::popcount(*maskValue));
    const std::string via = FormatIpv4(*viaValue);
    const bool withRoute = *viaValue != 0;
    const bool offSubnet = ((*viaValue ^ *addressValue) & *maskValue) != 0;
    const auto& dev = connectionName;

    const auto oldAddresses = AddressesOf(program, dev);
    const auto oldRoutes = DefaultRoutesOf(program, dev);
    if (!oldAddresses || !oldRoutes) {
        return Outcome::Failed("cannot read the settings of " + dev);
    }
    auto isNewRoute = [&](const DefaultRoute& route) {
        return withRoute && route.via == via && route.metric == "1";
    };
    const std::vector<std::string> addAddress = {program, "addr",      "replace", address,
                                                 "broadcast", "+",     "dev",     dev};
    std::vector<std::string> addRoute = {program, "route", "prepend", "default", "via",
                                         via,     "dev",   dev,       "metric",  "1"};
    if (offSubnet) addRoute.emplace_back("onlink");

    // Without promotion, the new address put in the subnet of an old one would be that one's
    // secondary and go with it. Until the old ones are gone it is held as a /32 of its own,
    // which is no other address's secondary.
    const int prefix = std::popcount(*maskValue);
    const bool sharesSubnet =
        std::any_of(oldAddresses->begin(), oldAddresses->end(), [&](const InterfaceAddress& old) {
            return old.text != address && old.prefix == prefix &&
                   ((old.value ^ *addressValue) & *maskValue) == 0;
        });
    const bool interim = sharesSubnet && prefix < 32 && !PromotesSecondaries(dev);
    const std::string held = interim ? FormatIpv4(*addressValue) + "/32" : address;
    const bool heldIsNew = !HasAddress(*oldAddresses, held);

    Outcome step = RunIp(interim ? std::vector<std::string>{program, "addr", "replace", held,
                                                            "dev", dev}
                                 : addAddress);
    if (!step) return step;
    if (withRoute && std::none_of(oldRoutes->begin(), oldRoutes->end(), isNewRoute)) {
        // "prepend" puts the new route ahead of any other interface's default route of the same
        // metric without removing it, which "replace" would. "onlink" lets the kernel take a
        // gateway that no subnet of the interface covers.
        step = RunIp(addRoute);
        if (!step) {
            if (heldIsNew) static_cast<void>(RunIp({program, "addr", "del", held, "dev", dev}));
            return step;
        }
    }

    // Only now the old settings go; a failure here leaves the new ones working.
    Outcome outcome = Outcome::Done();
    auto keep = [&outcome](Outcome result) {
        if (!result && outcome) outcome = std::move(result);
    };
    for (const DefaultRoute& route : *oldRoutes) {
        if (isNewRoute(route)) continue;
        std::vector<std::string> del = {program, "route", "del", "default"};
        if (!route.via.empty()) del.insert(del.end(), {"via", route.via});
        del.insert(del.end(), {"dev", dev});
        if (!route.proto.empty()) del.insert(del.end(), {"proto", route.proto});
        if (!route.scope.empty()) del.insert(del.end(), {"scope", route.scope});
        // Metric 0 would match any; the lowest, which is this one, goes first.
        if (route.metric != "0") del.insert(del.end(), {"metric", route.metric});
        del.insert(del.end(), {"table", "main"});
        keep(RunIp(del));
    }
    // Secondaries first: a primary that goes takes those of its subnet along when they are not
    // promoted, and deleting them after it would fail.
    for (const bool secondaries : {true, false}) {
        for (const InterfaceAddress& old : *oldAddresses) {
            if (old.secondary != secondaries || old.text == address || old.text == held) continue;
            keep(RunIp({program, "addr", "del", old.text, "dev", dev}));
        }
    }
    if (interim) {
        step = RunIp(addAddress);
        // A refused one leaves the held /32: the interface keeps the new address.
        if (!step) return step;
        keep(RunIp({program, "addr", "del", held, "dev", dev}));
    }

    // The kernel's own view: a step that did not take is put right and reported.
    const auto now = AddressesOf(program, dev);
    const auto nowRoutes = DefaultRoutesOf(program, dev);
    if (!now || !nowRoutes) return Outcome::Failed("cannot read the settings of " + dev);
    if (!HasAddress(*now, address)) {
        step = RunIp(addAddress);
        if (!step) return step;
        return Outcome::Failed(address + " was gone from " + dev +
                               " after the old addresses; added again");
    }
    if (withRoute && std::none_of(nowRoutes->begin(), nowRoutes->end(), isNewRoute)) {
        step = RunIp(addRoute);
        if (!step) return step;
        return Outcome::Failed("the default route via " + via + " was gone from " + dev +
                               " after the old settings; added again");
    }
    return outcome;
}

Outcome CIpNetworkShell::SetPrimaryDns(const std::string& /*connectionName*/,
                                       const std::string& server) {
    const auto address = CanonicalAddress(server);
    if (!address) return Outcome::Failed("not dotted decimal: " + server);
    const std::string line = "nameserver " + *address + "\n";
    return EditResolverFile(resolverFile, [&line](std::vector<std::string>& lines,
                                                  const std::vector<std::size_t>& servers) {
        const std::size_t at = servers.empty() ? lines.size() : servers.front();
        for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        InsertLine(lines, at, line);
    });
}

Outcome CIpNetworkShell::AddDns(const std::string& /*connectionName*/, const std::string& server,
                                int index) {
    const auto address = CanonicalAddress(server);
    if (!address) return Outcome::Failed("not dotted decimal: " + server);
    const std::string line = "nameserver " + *address + "\n";
    return EditResolverFile(resolverFile, [&](std::vector<std::string>& lines,
                                              const std::vector<std::size_t>& servers) {
        for (const std::size_t i : servers) {
            if (NameserverOf(lines[i]) == std::string_view(*address)) return;  // listed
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
