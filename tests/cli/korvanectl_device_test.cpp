// SPDX-License-Identifier: MIT
// korvanectl device init and show with the real program, and a real responder on what init
// wrote, in a device namespace of its own below this test's private one.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/device_namespace.h"
#include "tests/support/env_scope.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;

// Drives the built korvanectl in network namespaces: device init lays out a root directory, device
// show reads it back, and a responder started with KORVANE_ROOT set to that root is searched, and
// in some tests sent address changes, over dh0. The tests judge by what is left behind: the files
// below the root, the resolver file named by KORVANE_RESOLV_CONF, the addresses on dev0 and, where
// strace wraps the responder, the programs it started. Order matters: a SetAddress needs the MAC
// from a search first, and snapshots come after that answer because the responder re-applies its
// stored settings before it answers.
const std::string kCtl = KORVANECTL_PATH;

// The MAC of the first device that answers a search on dh0 within 90 s; empty if none does.
std::string MacOnceAnswering() {
    std::string mac;
    WaitUntil(
        [&] {
            const auto search = RunProgram({kCtl, "search", "--json", "--count", "1", "--wait",
                                            "2", "--interface", "dh0"});
            // With the last argument false, text that is not JSON gives a discarded value instead
            // of an exception. is_array() is then false and the search is run again.
            const auto found = nlohmann::json::parse(search.out, nullptr, false);
            if (!found.is_array() || found.empty()) return false;
            mac = found[0]["mac"];
            return true;
        },
        std::chrono::milliseconds(90s));
    return mac;
}

// Follows one set of settings through three stages: init takes them from dev0, show reports them
// from the files, and a search gets them from the running responder. The same address and MAC must
// come out of show and of the search.
TEST(KorvanectlDevice, InitGivesAResponderThatAnswersASearchWithTheInterfacesSettings) {
    CTempDir dir;
    WriteFileText(dir.File("resolv.conf"), "nameserver 10.77.0.53\n");
    const CEnvScope resolver("KORVANE_RESOLV_CONF", dir.File("resolv.conf"));
    const std::string root = dir.File("device");
    CDeviceNamespace device;

    const auto init =
        RunProgram(device.Enter({kCtl, "device", "init", "--interface", "dev0", "--root", root}));
    ASSERT_EQ(init.ExitCode(), 0) << init.err;
    EXPECT_NE(init.out.find("wrote " + root + "/registry.ini\n"), std::string::npos) << init.out;
    EXPECT_NE(init.out.find("wrote " + root + "/d/encoder/Encoder.cfg\n"), std::string::npos);
    // Laying out changes no setting of the interface.
    EXPECT_NE(RunShell("nsenter -t " + device.Pid() + " -n ip -4 addr show dev dev0")
                  .find("10.77.0.2/24"),
              std::string::npos);

    const auto show = RunProgram(device.Enter({kCtl, "device", "show", "--json", "--root", root}));
    ASSERT_EQ(show.ExitCode(), 0) << show.out << show.err;
    // Parsed without the no-throw argument, so a report that is not JSON throws and fails the test
    // here.
    const auto report = nlohmann::json::parse(show.out);
    EXPECT_EQ(report["adapter"]["name"], "dev0");
    EXPECT_EQ(report["adapter"]["ip"], "10.77.0.2");
    EXPECT_EQ(report["adapter"]["mac"], device.Mac());
    EXPECT_EQ(report["deviceSettings"]["section"], "Device 0");
    EXPECT_EQ(report["config"]["values"]["netIds"]["value"], "dev0");
    EXPECT_EQ(report["config"]["values"]["udpport"]["value"], 5001);
    EXPECT_EQ(report["answers"], true);
    EXPECT_EQ(report["problems"].size(), 0U);

    // Declared after the namespace it runs in, so it is destroyed before that namespace is.
    CChildProcess responder(device.Enter({kCtl, "responder"}), {"KORVANE_ROOT=" + root});
    nlohmann::json found;
    // The responder re-applies the stored settings first, with its pauses, then answers.
    const bool answered = WaitUntil(
        [&] {
            const auto search =
                RunProgram({kCtl, "search", "--json", "--wait", "2", "--interface", "dh0"});
            // A search that exits with another code than 0 counts as not answered yet, so only the
            // output of a successful run reaches the throwing parse below.
            if (search.ExitCode() != 0) return false;
            found = nlohmann::json::parse(search.out);
            return !found.empty();
        },
        std::chrono::milliseconds(90s));
    ASSERT_TRUE(answered);
    // Exactly one entry: a second one would mean that something else on the segment answered or
    // that the device was listed twice.
    ASSERT_EQ(found.size(), 1U) << found.dump();
    EXPECT_EQ(found[0]["mac"], device.Mac());
    EXPECT_EQ(found[0]["ip"], "10.77.0.2");
    EXPECT_EQ(found[0]["mask"], "255.255.255.0");
    EXPECT_EQ(found[0]["gateway"], "0.0.0.0");
    EXPECT_EQ(found[0]["dns"], "10.77.0.53");
}

TEST(KorvanectlDevice, InitRefusesMissingInterfacesAndExistingFilesUnlessForced) {
    CTempDir dir;
    const std::string root = dir.File("device");
    const auto initOn = [&](const std::string& name, std::vector<std::string> more = {}) {
        std::vector<std::string> argv{kCtl, "device", "init", "--interface", name, "--root", root};
        argv.insert(argv.end(), more.begin(), more.end());
        return RunProgram(argv);
    };
    // kv1, the other end of this namespace's kv0, has no address.
    const auto bare = initOn("kv1");
    EXPECT_EQ(bare.ExitCode(), 1);
    EXPECT_EQ(bare.err, "korvanectl: interface kv1 has no IPv4 address\n");
    const auto missing = initOn("kv9");
    EXPECT_EQ(missing.ExitCode(), 1);
    EXPECT_NE(missing.err.find("korvanectl: no interface kv9; the adapters:\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root));

    ASSERT_EQ(initOn("kv0").ExitCode(), 0);
    const std::string config = root + "/c/korvane/config.ini";
    WriteFileText(config, "[service]\nnetIds=kv1\n");
    const auto again = initOn("kv0");
    EXPECT_EQ(again.ExitCode(), 1);
    EXPECT_NE(again.err.find(config + " exists (--force replaces it)"), std::string::npos);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(ReadFileText(config), "[service]\nnetIds=kv1\n");

    const auto broken = RunProgram({kCtl, "device", "show", "--root", root});
    EXPECT_EQ(broken.ExitCode(), 1);
    EXPECT_NE(broken.out.find("problem: netSetInf is empty"), std::string::npos) << broken.out;

    const auto forced = initOn("kv0", {"--force"});
    ASSERT_EQ(forced.ExitCode(), 0) << forced.err;
    EXPECT_NE(ReadFileText(config).find("netIds=kv0\n"), std::string::npos);
    const auto good = RunProgram({kCtl, "device", "show", "--root", root});
    EXPECT_EQ(good.ExitCode(), 0) << good.out;
    EXPECT_NE(good.out.find("  ip              10.66.0.1\n"), std::string::npos) << good.out;
}

// Every regular file below `root`, with its contents.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    // Throws when `root` does not exist, so a lost root ends the test instead of comparing as an
    // empty map.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // The path is the key and the contents are the value, so one comparison of two maps finds
        // added, removed and changed files alike.
        if (entry.is_regular_file()) files[entry.path().string()] = ReadFileText(entry.path());
    }
    return files;
}

// The programs started after `since` (seconds since the epoch) in an strace -ttt -e execve
// log.
std::vector<std::string> StartedSince(const std::string& log, double since) {
    std::vector<std::string> started;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string pid, stamp, call;
        // With -f and -o each line starts with the process ID and the time stamp. Words are split
        // at white space, so "412 1700000000.25 execve("/usr/sbin/ip", ["ip", ..." gives the call
        // as execve("/usr/sbin/ip", with its comma, and the argument list is left out.
        words >> pid >> stamp >> call;
        // The prefix test comes first, so std::stod is not reached for an empty line, where it
        // would throw. A line that resumes an interrupted call starts with "<..." and is passed
        // over, so such a call counts once.
        if (call.rfind("execve(", 0) == 0 && std::stod(stamp) >= since) started.push_back(call);
    }
    return started;
}

double Now() {
    using namespace std::chrono;
    // The system clock, because strace -ttt stamps its lines with wall-clock seconds since the
    // epoch. A steady clock's values could not be compared with them.
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

TEST(KorvanectlDevice, HostileAddressChangesWriteNothingAndRunNothingAndAGoodOneIsApplied) {
    CTempDir dir;
    const std::string resolver = dir.File("resolv.conf");
    WriteFileText(resolver, "nameserver 10.77.0.53\n");
    const CEnvScope resolverScope("KORVANE_RESOLV_CONF", resolver);
    const std::string root = dir.File("device");
    const std::string trace = dir.File("execve.log");
    CDeviceNamespace device;
    ASSERT_EQ(
        RunProgram(device.Enter({kCtl, "device", "init", "--interface", "dev0", "--root", root}))
            .ExitCode(),
        0);
    // A PID namespace of its own: the good request ends in a real reboot, which ends only it.
    std::vector<std::string> inside = device.Enter(
        {"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "/usr/bin/strace",
         "-f", "-ttt", "-e", "trace=execve", "-o", trace, kCtl, "responder", "--verbose"});
    std::string command = "exec";
    for (const auto& word : inside) command += " '" + word + "'";
    CChildProcess responder({"/bin/sh", "-c", command + " 2>&1"}, {"KORVANE_ROOT=" + root});
    const CStopInside stop(device, "korvanectl");
    const std::string mac = MacOnceAnswering();
    ASSERT_FALSE(mac.empty()) << "the device never answered";
    const auto before = FilesBelow(root);
    const std::string resolverBefore = ReadFileText(resolver);
    const double hostileFrom = Now();

    const std::string ok[] = {"10.77.0.9", "0.0.0.0", "255.255.255.0", "10.77.0.60"};
    struct Case {
        std::string ip, gateway, mask, dns;
    };
    const Case hostile[] = {
        {"abc", ok[1], ok[2], ok[3]},
        {"999.1.1.1", ok[1], ok[2], ok[3]},
        {"10.77.0.09", ok[1], ok[2], ok[3]},
        {"010.77.0.9", ok[1], ok[2], ok[3]},
        {"10.77.0.9 ", ok[1], ok[2], ok[3]},
        {"10.77.0.9;", ok[1], ok[2], ok[3]},
        {"10.77.0.9\"", ok[1], ok[2], ok[3]},
        {"10.77.0.9\nx=1", ok[1], ok[2], ok[3]},
        {"$(reboot)", ok[1], ok[2], ok[3]},
        {ok[0], "`touch /x`", ok[2], ok[3]},
        {ok[0], ok[1], "255.255.255.0\n", ok[3]},
        {ok[0], ok[1], "255.0.255.0", ok[3]},
        {ok[0], ok[1], "0.0.0.0", ok[3]},  // a /0 would leave no route
        {ok[0], ok[1], ok[2], "10.77.0.60 10.7.7.7"},
        {ok[0], ok[1], ok[2], "10.77.0.60;\"$(id)"},
        {ok[0], ok[1], ok[2], "10.77.0.60\nnameserver 1.2.3.4"},
        {ok[0], ok[1], ok[2], "$(touch /tmp/x)"},
        {ok[0], ok[1], ok[2], "1;2;3;4;5;6;7;8;9;10;11;12;13;1"},  // 31 bytes
        {"10.77.0.0", ok[1], ok[2], ok[3]},
        {"127.0.0.1", ok[1], ok[2], ok[3]},
        {ok[0], "224.0.0.1", ok[2], ok[3]},
    };
    const CRawUdp peer;
    const std::uint32_t out = if_nametoindex("dh0");
    for (const auto& c : hostile) {
        peer.Broadcast(HandMadeSetAddress(mac, c.ip, c.gateway, c.mask, c.dns), 5001, out);
    }
    // Drops are traced once a second, each line with how many it held back before it: one more
    // hostile request now and then brings the next line, which counts all before it.
    constexpr char kDropped[] = "SetAddress dropped: malformed address";
    constexpr char kHeldBack[] = " more held back)";
    std::size_t dropped = 0;
    std::string seen;
    EXPECT_TRUE(WaitUntil([&] {
        const std::string line = responder.NextLine(100ms);
        seen += line + "\n";
        if (const std::size_t at = line.find(kDropped); at != std::string::npos) {
            // The reason comes first, and may hold parentheses of its own.
            const std::size_t open = line.rfind(" (");
            dropped += 1;
            if (open != std::string::npos && open > at && line.find(kHeldBack, open) != std::string::npos) {
                dropped += std::stoul(line.substr(open + 2));
            }
        } else if (line.empty()) {
            const Case& c = hostile[0];
            peer.Broadcast(HandMadeSetAddress(mac, c.ip, c.gateway, c.mask, c.dns), 5001, out);
        }
        return dropped >= std::size(hostile);
    })) << dropped
        << " dropped of " << std::size(hostile) << ":\n"
        << seen;
    EXPECT_EQ(FilesBelow(root), before);
    EXPECT_EQ(ReadFileText(resolver), resolverBefore);
    const double goodFrom = Now();
    EXPECT_EQ(StartedSince(ReadFileText(trace), hostileFrom), std::vector<std::string>{});

    // The same path with good texts: the trace sees what runs, the resolver file changes.
    peer.Broadcast(HandMadeSetAddress(mac, ok[0], ok[1], ok[2], "10.77.0.60"), 5001, out);
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFileText(resolver).find("nameserver 10.77.0.60\n") != std::string::npos;
    }));
    EXPECT_TRUE(WaitUntil([&] { return !StartedSince(ReadFileText(trace), goodFrom).empty(); }));
    EXPECT_NE(RunShell("nsenter -t " + device.Pid() + " -n ip -4 addr show dev dev0")
                  .find("10.77.0.9/24"),
              std::string::npos);
    EXPECT_NE(ReadFileText(root + "/d/encoder/NetSet.ini").find("IP=10.77.0.9"), std::string::npos);
}

// Uses the set-address command as the sender, where the tests before and after it send hand-made
// datagrams, so this one also covers the reply that the command waits for.
TEST(KorvanectlDevice, ABlankDnsFieldChangesTheAddressAndLeavesTheDnsServers) {
    CTempDir dir;
    const std::string resolver = dir.File("resolv.conf");
    WriteFileText(resolver, "nameserver 10.77.0.53\n");
    const CEnvScope resolverScope("KORVANE_RESOLV_CONF", resolver);
    const std::string root = dir.File("device");
    CDeviceNamespace device;
    ASSERT_EQ(
        RunProgram(device.Enter({kCtl, "device", "init", "--interface", "dev0", "--root", root}))
            .ExitCode(),
        0);
    // A PID namespace of its own: the change ends in a real reboot, which ends only it.
    CChildProcess responder(device.Enter({"/usr/bin/unshare", "--pid", "--fork", "--kill-child",
                                          "--mount-proc", kCtl, "responder"}),
                            {"KORVANE_ROOT=" + root});
    const CStopInside stop(device, "korvanectl");
    const std::string mac = MacOnceAnswering();
    ASSERT_FALSE(mac.empty()) << "the device never answered";
    // Taken after the first answer, so whatever the start does to the resolver file is already
    // part of the snapshot.
    const std::string resolverBefore = ReadFileText(resolver);

    const auto run = RunProgram({kCtl, "set-address", "--mac", mac, "--ip", "10.77.0.9/24",
                                 "--gateway", "0.0.0.0", "--dns", "0.0.0.0", "--wait", "30",
                                 "--interface", "dh0"});
    EXPECT_EQ(run.ExitCode(), 0) << run.out << run.err;
    EXPECT_NE(run.out.find("AddressApplied received from 10.77.0.9"), std::string::npos) << run.out;
    EXPECT_NE(RunShell("nsenter -t " + device.Pid() + " -n ip -4 addr show dev dev0")
                  .find("10.77.0.9/24"),
              std::string::npos);
    EXPECT_EQ(ReadFileText(resolver), resolverBefore) << "no DNS command with 0.0.0.0";
    const std::string stored = ReadFileText(root + "/d/encoder/NetSet.ini");
    EXPECT_NE(stored.find("IP=10.77.0.9"), std::string::npos) << stored;
}

// One datagram broadcast out of `interfaceName` from the source address `source`, which the
// interface holds: how a second manager on the segment sends.
void BroadcastFrom(const std::string& source, const std::string& interfaceName,
                   const std::vector<std::uint8_t>& bytes) {
    // gtest's fatal assertions return from the function without a value, which is why this helper
    // returns void.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    const int on = 1;
    // Without SO_BROADCAST the kernel refuses to send to a broadcast address.
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, source.c_str(), &local.sin_addr), 1);
    // The port stays 0, so the kernel picks one. The bind fails if no interface holds `source`,
    // and the address has to be added before the call.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5001);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    // iovec has only a non-const pointer, but sendmsg just reads from it.
    iovec data{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    // Aligned for cmsghdr because the buffer is accessed through that type. CMSG_SPACE counts the
    // padding after the data and CMSG_LEN, used in the header, does not: for the 12 bytes of
    // in_pktinfo on 64-bit Linux that is 32 against 28.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // The index selects the outgoing interface, and ipi_spec_dst below sets the source address the
    // receiver sees.
    info.ipi_ifindex = static_cast<int>(if_nametoindex(interfaceName.c_str()));
    info.ipi_spec_dst = local.sin_addr;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    const ssize_t sent = ::sendmsg(fd, &message, 0);
    ::close(fd);
    // A failed send returns -1 and so fails this comparison too.
    ASSERT_EQ(sent, static_cast<ssize_t>(bytes.size()));
}

// A real responder with "managers" and "commissionMinutes": a change from another source, or
// after its window, writes and runs nothing; one from its manager inside the window is applied.
TEST(KorvanectlDevice, OnlyChangesFromItsManagersWithinItsWindowAreActedOn) {
    CTempDir dir;
    const std::string resolver = dir.File("resolv.conf");
    WriteFileText(resolver, "nameserver 10.77.0.53\n");
    const CEnvScope resolverScope("KORVANE_RESOLV_CONF", resolver);
    const std::string root = dir.File("device");
    const std::string config = root + "/c/korvane/config.ini";
    CDeviceNamespace device;
    ASSERT_EQ(
        RunProgram(device.Enter({kCtl, "device", "init", "--interface", "dev0", "--root", root}))
            .ExitCode(),
        0);
    const std::string laidOut = ReadFileText(config);
    // A second manager on the segment, which the device is not told to trust.
    RunShellStep("ip addr add 10.77.0.5/24 dev dh0");
    const std::string change[] = {"10.77.0.9", "0.0.0.0", "255.255.255.0", "10.77.0.60"};

    // One boot of the device with `keys` added to its section "service" (`edit` instead once it
    // answers, when given); the refusals it traces for each (source, expected trace) while
    // nothing is written or run, then, with `good`, that SetAddress from 10.77.0.1 applied.
    const auto boot = [&](const std::string& keys,
                          const std::vector<std::pair<std::string, std::string>>& refused,
                          bool good, const std::string& edit = {}) {
        WriteFileText(config, laidOut + keys);
        const std::string trace = dir.File("execve.log");
        std::vector<std::string> inside = device.Enter(
            {"/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--mount-proc",
             "/usr/bin/strace", "-f", "-ttt", "-e", "trace=execve", "-o", trace, kCtl, "responder",
             "--verbose"});
        std::string command = "exec";
        for (const auto& word : inside) command += " '" + word + "'";
        CChildProcess responder({"/bin/sh", "-c", command + " 2>&1"}, {"KORVANE_ROOT=" + root});
        const CStopInside stop(device, "korvanectl");
        const std::string mac = MacOnceAnswering();
        ASSERT_FALSE(mac.empty()) << keys << ": the device never answered";
        if (!edit.empty()) WriteFileText(config, laidOut + edit);
        const auto before = FilesBelow(root);
        const std::string resolverBefore = ReadFileText(resolver);
        const double refusedFrom = Now();
        const auto request = HandMadeSetAddress(mac, change[0], change[1], change[2], change[3]);
        std::string seen;
        for (const auto& [source, expected] : refused) {
            BroadcastFrom(source, "dh0", request);
            // clang 14 cannot capture a structured binding in a lambda.
            const std::string& wanted = expected;
            EXPECT_TRUE(WaitUntil([&] {
                const std::string line = responder.NextLine(100ms);
                seen += line + "\n";
                return line.find(wanted) != std::string::npos;
            })) << keys << "from " << source << ": no \"" << expected << "\" in:\n" << seen;
        }
        EXPECT_EQ(FilesBelow(root), before) << keys;
        EXPECT_EQ(ReadFileText(resolver), resolverBefore) << keys;
        EXPECT_EQ(StartedSince(ReadFileText(trace), refusedFrom), std::vector<std::string>{})
            << keys;
        if (!good) return;
        const double goodFrom = Now();
        BroadcastFrom("10.77.0.1", "dh0", request);
        EXPECT_TRUE(WaitUntil([&] {
            return ReadFileText(resolver).find("nameserver 10.77.0.60\n") != std::string::npos;
        }));
        EXPECT_FALSE(StartedSince(ReadFileText(trace), goodFrom).empty());
        EXPECT_NE(RunShell("nsenter -t " + device.Pid() + " -n ip -4 addr show dev dev0")
                      .find("10.77.0.9/24"),
                  std::string::npos);
    };
    // A window of none, written while the device runs: not even its manager changes it.
    boot("", {{"10.77.0.1", "SetAddress refused: commissioning window closed (commissionMinutes 0)"}},
         false, "commissionMinutes=0\nmanagers=10.77.0.1\n");
    // An hour's window: the other source is refused, the manager's change is applied.
    boot("commissionMinutes=60\nmanagers=10.77.0.0/30, 10.77.0.200\n",
         {{"10.77.0.5", "SetAddress refused: 10.77.0.5 is not in managers"}}, true);
}

}  // namespace
}  // namespace korvane::test
