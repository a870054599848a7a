// SPDX-License-Identifier: MIT
// libFuzzer target: the resolver file's edits on any content. The first byte picks the edit
// and its server; the rest is the file. A refused server leaves the file as it was; otherwise
// every line that is not a nameserver line stays, in order, and the nameserver lines are what
// the edit promises: only the new one (primary), or the old ones with the new one added at its
// place unless it was listed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/network_shell.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/process.h"

namespace {

using korvane::fuzz::Require;

constexpr std::string_view kServers[] = {"10.0.0.53",       "10.1.2.3",    "1.2.3",
                                         "010.0.0.1",       "10.0.0.53;x", "",
                                         "255.255.255.255", "10.0.0.1\n"};

struct Files {
    korvane::test::CTempDir folder{"/dev/shm"};
    std::string path = folder.File("resolv.conf");
    korvane::platform::CIpNetworkShell shell{korvane::platform::HostConfig{{}, path}};
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        line += c;
        if (c == '\n') lines.push_back(std::exchange(line, {}));
    }
    if (!line.empty()) lines.push_back(line + '\n');  // an edit may end the last line
    return lines;
}

// The resolver's reading: the keyword at the line's start, a blank, then the address.
std::string Server(const std::string& line) {
    if (line.rfind("nameserver", 0) != 0 || line.size() < 11) return {};
    if (line[10] != ' ' && line[10] != '\t') return {};
    std::size_t begin = line.find_first_not_of(" \t", 10);
    if (begin == std::string::npos) begin = line.size();
    const std::size_t end = line.find_first_of(" \t\r\n;#", begin);
    const std::string address = line.substr(begin, end - begin);
    return address.empty() ? std::string("(empty)") : address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Files files;
    if (size == 0) return 0;
    const std::string before(reinterpret_cast<const char*>(data) + 1, size - 1);
    korvane::test::WriteFileText(files.path, before);
    const std::string server(kServers[data[0] % std::size(kServers)]);
    const bool primary = (data[0] / 8) % 2 == 0;
    const int index = static_cast<int>((data[0] / 16) % 4);
    // A leading zero is decimal here, and the file gets the address without it.
    const std::string written = server == "010.0.0.1" ? "10.0.0.1" : server;
    const bool valid = written == "10.0.0.1" || server == "10.0.0.53" || server == "10.1.2.3" ||
                       server == "255.255.255.255";

    const auto outcome = primary ? files.shell.SetPrimaryDns("eth0", server)
                                 : files.shell.AddDns("eth0", server, index);
    const std::string after = korvane::test::ReadFileText(files.path);
    if (!valid) {
        Require(!outcome.done() && after == before, "a refused server changes nothing");
        return 0;
    }
    Require(outcome.done(), "an edit of a readable file is done");

    std::vector<std::string> keptBefore, keptAfter, serversBefore, serversAfter;
    for (const std::string& line : Lines(before)) {
        (Server(line).empty() ? keptBefore : serversBefore).push_back(line);
    }
    for (const std::string& line : Lines(after)) {
        (Server(line).empty() ? keptAfter : serversAfter).push_back(line);
    }
    Require(keptAfter == keptBefore, "every other line stays, in order");
    const std::string added = "nameserver " + written + "\n";
    if (primary) {
        Require(serversAfter == std::vector<std::string>{added}, "the primary is the only server");
        return 0;
    }
    bool listed = false;
    for (const std::string& line : serversBefore) listed = listed || Server(line) == written;
    if (listed) {
        Require(after == before, "a listed server is not added again");
        return 0;
    }
    std::vector<std::string> expected = serversBefore;
    const std::size_t position = index > 1 ? static_cast<std::size_t>(index - 1) : 0;
    expected.insert(
        expected.begin() + static_cast<std::ptrdiff_t>(std::min(position, expected.size())), added);
    Require(serversAfter == expected, "the new server goes in at its place");
    return 0;
}
