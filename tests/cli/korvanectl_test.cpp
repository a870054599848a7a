// SPDX-License-Identifier: MIT
// korvanectl as a user runs it, against simulated devices, inside this test process's private
// network namespace.
#include <gtest/gtest.h>

#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "netconfig/static_address.h"
#include "tests/support/env_scope.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"

namespace {

using namespace std::chrono_literals;

using korvane::test::RunProgram;

using korvane::test::CSimDevice;

// Runs the built korvanectl as a child process and checks its exit code, stdout and stderr, while
// simulated devices or raw sockets on port 5001 play the other side. Most tests let the program
// finish with RunProgram; the streaming and Ctrl+C tests read its output line by line while it
// runs. The exit codes asserted are 0 for success, 1 for a request that could not be sent, 2 for a
// usage error, 3 for an answer that did not come in time and 130 after Ctrl+C. A test's device has
// to be listening before the program sends, and the tests share the namespace's ports and
// interfaces.
const std::string kCtl = KORVANECTL_PATH;

// Four replies must make three rows. The third repeats the MAC text of the first with other
// settings and is dropped; the fourth differs from it in letter case and stays. The repeat must
// not use up --count 3 either, or the search would end before the fourth reply is listed.
TEST(KorvanectlSearch, ListsEachDeviceOnceWithItsOwnTextsInTheRightKeys) {
    CSimDevice devices(SIM_DEVICE_PATH,
                       {"--device", "001a2b3c4d5e,10.66.0.21,255.255.255.0,10.66.0.1,10.66.0.53",
                        "--device", "001a2b3c4d5f,10.66.1.22,255.255.0.0,10.66.1.1,8.8.8.8,8.8.4.4",
                        "--device", "001a2b3c4d5e,10.99.99.99,255.0.0.0,10.99.0.1,1.1.1.1",
                        "--device", "001A2B3C4D5E,10.66.0.23,255.255.255.128,10.66.0.2,"});
    // The clock spans the whole child process, start and exit included, so the time measured is an
    // upper bound for each elapsed_ms the program reports.
    const auto started = std::chrono::steady_clock::now();
    const auto run = RunProgram({kCtl, "search", "--json", "--count", "3", "--wait", "20"});
    const auto ran = std::chrono::steady_clock::now() - started;
    // Fatal on purpose: after a failed run stdout need not be JSON, and parse would throw instead
    // of showing the program's stderr.
    ASSERT_EQ(run.ExitCode(), 0) << run.err;
    const auto list = nlohmann::json::parse(run.out);
    ASSERT_EQ(list.size(), 3u) << run.out;
    EXPECT_EQ(list[0]["mac"], "001a2b3c4d5e");
    EXPECT_EQ(list[0]["ip"], "10.66.0.21");  // the first reply wins
    EXPECT_EQ(list[0]["mask"], "255.255.255.0");
    EXPECT_EQ(list[0]["gateway"], "10.66.0.1");
    EXPECT_EQ(list[0]["dns"], "10.66.0.53");
    EXPECT_EQ(list[1]["mac"], "001a2b3c4d5f");
    EXPECT_EQ(list[1]["mask"], "255.255.0.0");
    EXPECT_EQ(list[1]["gateway"], "10.66.1.1");
    // Two servers stay one comma-separated text under one key; they are not split into an array.
    EXPECT_EQ(list[1]["dns"], "8.8.8.8,8.8.4.4");
    EXPECT_EQ(list[2]["mac"], "001A2B3C4D5E");  // letter case makes another device
    // The trailing comma in the device text gives an empty dns, which is listed as an empty string
    // rather than left out.
    EXPECT_EQ(list[2]["dns"], "");
    // Counted from the request, in order of arrival, within the program's own run.
    std::int64_t previous = 0;
    // Equal times are allowed, since two replies can arrive within the same millisecond.
    for (const auto& row : list) {
        const auto elapsed = row["elapsed_ms"].get<std::int64_t>();
        EXPECT_GE(elapsed, previous);
        EXPECT_LE(elapsed, std::chrono::duration_cast<std::chrono::milliseconds>(ran).count());
        previous = elapsed;
    }
}

// The table has no elapsed time, so it can be compared whole. Columns are as wide as their longest
// cell plus two spaces: the 12-digit MAC makes the first one 14 wide.
TEST(KorvanectlSearch, TableAndCsvShowTheWindowsColumns) {
    CSimDevice devices(
        SIM_DEVICE_PATH,
        {"--device", "0a0b0c0d0e0f,10.66.0.9,255.255.255.0,10.66.0.1,1.1.1.1,9.9.9.9"});
    const auto table = RunProgram({kCtl, "search", "--count", "1", "--wait", "20"});
    ASSERT_EQ(table.ExitCode(), 0) << table.err;
    EXPECT_EQ(table.out,
              "MAC           IP         mask           gateway    dns\n"
              "0a0b0c0d0e0f  10.66.0.9  255.255.255.0  10.66.0.1  1.1.1.1,9.9.9.9\n");
    const auto csv = RunProgram({kCtl, "search", "--csv", "--count", "1", "--wait", "20"});
    ASSERT_EQ(csv.ExitCode(), 0) << csv.err;
    // rfind with position 0 is a prefix test: it gives 0 on a match at the start and npos
    // otherwise. The row is compared up to the comma before elapsed_ms, because that value changes
    // from run to run. The dns field is quoted since it contains a comma itself.
    EXPECT_EQ(csv.out.rfind("MAC,IP,mask,gateway,dns,elapsed_ms\n"
                            "0a0b0c0d0e0f,10.66.0.9,255.255.255.0,10.66.0.1,\"1.1.1.1,9.9.9.9\",",
                            0),
              0u)
        << csv.out;
}

// The bad datagrams come first, so the search has to get past them to reach the real device: one
// of 0 bytes, one of 3, and a 12-byte head whose fifth byte is 01 where the accepted one has 00.
TEST(KorvanectlSearch, HostileDatagramsAheadOfTheRepliesChangeNothing) {
    std::string longHead = "4b564e500000000002000000";
    // The head is 12 bytes, written as 24 hex digits. The 188 bytes missing to 200 take two digits
    // each, so 376 zeros are appended.
    longHead += std::string((200 - 12) * 2, '0');
    CSimDevice devices(
        SIM_DEVICE_PATH,
        {"--raw", "", "--raw", "4b564e", "--raw", "4b564e500100000002000000", "--raw", longHead,
         "--device", "00aa00bb00cc,10.66.0.5,255.255.255.0,10.66.0.1,10.66.0.1"});
    // The reply with empty texts counts as a device too, so --count has to be 2; with 1 the search
    // would end before the real device is listed.
    const auto run = RunProgram({kCtl, "search", "--json", "--count", "2", "--wait", "20"});
    ASSERT_EQ(run.ExitCode(), 0) << run.err;
    const auto list = nlohmann::json::parse(run.out);
    // The 200-byte datagram with a valid head is a reply with empty texts; nothing else lists.
    ASSERT_EQ(list.size(), 2u) << run.out;
    EXPECT_EQ(list[0]["mac"], "");
    EXPECT_EQ(list[1]["mac"], "00aa00bb00cc");
}

TEST(KorvanectlSearch, InterfaceNamesWhereItSendsAndVerboseSaysSo) {
    CSimDevice devices(SIM_DEVICE_PATH,
                       {"--device", "0a0b0c0d0e0f,10.66.0.9,255.255.255.0,10.66.0.1,1.1.1.1"});
    const auto run = RunProgram({kCtl, "-v", "search", "--interface", "kv0", "--interface", "kv0",
                                 "--json", "--count", "1", "--wait", "20"});
    ASSERT_EQ(run.ExitCode(), 0) << run.err;
    // The newline is part of the check: the interfaces are printed as a comma-separated list, so a
    // name kept twice would read "kv0, kv0" and not match.
    EXPECT_NE(run.err.find("korvanectl: sent on kv0\n"), std::string::npos) << run.err;
    const auto list = nlohmann::json::parse(run.out);
    ASSERT_EQ(list.size(), 1u) << run.out;
    EXPECT_EQ(list[0]["mac"], "0a0b0c0d0e0f");
    EXPECT_EQ(devices.NextLine(2s).rfind("answered port 5000 with 1 replies", 0), 0u)
        << "one request, sent once";
}

// A namespace of its own with nothing but lo (down): no interface, no route.
TEST(KorvanectlSearch, ASendThatLeftNowhereFailsWithTheSystemsReason) {
    const auto search = RunProgram({"unshare", "-n", kCtl, "search", "--wait", "0"});
    // Exit code 1 keeps a request that never left apart from a usage error (2) and from a device
    // that stayed silent (3).
    EXPECT_EQ(search.ExitCode(), 1);
    EXPECT_EQ(search.err, "korvanectl: search request not sent: Network is unreachable\n");
    EXPECT_EQ(search.out, "") << "no table as if it worked";
    const auto set = RunProgram({"unshare", "-n", kCtl, "set-address", "--mac", "001a2b3c4d5e",
                                 "--ip", "10.66.0.77", "--mask", "255.255.0.0", "--gateway",
                                 "10.66.0.1", "--dns", "10.66.0.53"});
    EXPECT_EQ(set.ExitCode(), 1);
    EXPECT_EQ(set.err, "korvanectl: SetAddress not sent: Network is unreachable\n");
    EXPECT_EQ(set.out, "");
}

// Takes each port the program may try, so that it runs out of choices. The list starts at 5000 and
// its steps grow by 3: 100 to 5100, 103 to 5203, 106 to 5309, up to 160 to 7730. If the program's
// own list changes, this one has to follow, or the search finds a free port and succeeds.
TEST(KorvanectlSearch, AllPortsTakenIsAFailureWithTheMessage) {
    std::vector<std::unique_ptr<korvane::test::CRawUdp>> holders;
    for (int port : {5000, 5100, 5203, 5309, 5418, 5530, 5645, 5763, 5884, 6008, 6135,
                     6265, 6398, 6534, 6673, 6815, 6960, 7108, 7259, 7413, 7570, 7730}) {
        // The vector keeps the sockets open until the test ends; a port released earlier would be
        // free for the program again.
        holders.push_back(
            std::make_unique<korvane::test::CRawUdp>(static_cast<std::uint16_t>(port)));
    }
    // The original text, unless KORVANE_LANG asks for another language than Chinese.
    const struct {
        const char* lang;
        const char* message;
    } cases[] = {{nullptr, "korvanectl: 无法通信端口 (no UDP port"},
                 {"zh_TW", "korvanectl: 无法通信端口 (no UDP port"},
                 {"en_GB.UTF-8", "korvanectl: Cannot open a communication port (no UDP port"}};
    // The child inherits the environment at its start, so the scope object has to live until
    // RunProgram returns. It ends with each round, before the next language is set.
    for (const auto& c : cases) {
        const korvane::test::CEnvScope lang("KORVANE_LANG", c.lang);
        const auto run = RunProgram({kCtl, "search", "--wait", "0"});
        EXPECT_EQ(run.ExitCode(), 1);
        // Compared as a prefix up to "(no UDP port"; the wording after that is left open.
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(KorvanectlSetAddress, SendsOneRequestBuiltLikeTheWindows) {
    // Bound before the program runs: a datagram sent to a port nobody has open is lost, while one
    // sent to this socket waits in its queue until Receive.
    korvane::test::CRawUdp device(5001);
    const auto run =
        RunProgram({kCtl, "set-address", "--mac", "001a2b3c4d5e", "--ip", "10.66.0.77", "--mask",
                    "255.255.0.0", "--gateway", "10.66.0.1", "--dns", "10.66.0.53"});
    ASSERT_EQ(run.ExitCode(), 0) << run.err;
    const auto got = device.Receive(2s);
    ASSERT_TRUE(got);
    // HandMadeReply takes the gateway before the mask, unlike the command line and the device
    // texts, which put the mask first.
    auto expected = korvane::test::HandMadeReply("001a2b3c4d5e", "10.66.0.77", "10.66.0.1",
                                                 "255.255.0.0", "10.66.0.53");
    // A SetAddress has the same layout as a reply; byte 8 tells the kinds apart. In this file 1 is
    // a search, 3 a SetAddress and 4 the notice. With that byte changed, the whole datagram can be
    // compared, padding included.
    expected[8] = 3;
    EXPECT_EQ(got->bytes, expected);
    EXPECT_EQ(got->sourcePort, 5000);
    EXPECT_FALSE(device.Receive(200ms)) << "exactly one datagram per request";
}

// The device's new address on kv1, the other end of kv0's link: a notice broadcast out of kv1
// comes from the new address, one out of kv0 from an address that is not it.
void GiveTheNewAddress(const std::string& address) {
    korvane::test::RunShellStep("ip addr add " + address + "/24 broadcast + dev kv1");
}

// One stand-in device for set-address: waits for the SetAddress, sends its notice out of the
// interface `noticeVia`, then answers each search with `answer` (a SearchReply).
class CChangingDevice {
public:
    // The notice `noticeAfter` the SetAddress, as a device sends it once its first pause is
    // over (kAddressPause); searches answered after the notice.
    CChangingDevice(const std::string& noticeVia, std::vector<std::uint8_t> answer,
                    std::chrono::milliseconds noticeAfter = korvane::kAddressPause)
        : thread([this, noticeVia, answer, noticeAfter] { Run(noticeVia, answer, noticeAfter); }) {}
    // The loop looks at `stop` each round and a Receive waits at most 100 ms, so the join is
    // short. Without the join, destroying a running std::thread would end the test process.
    ~CChangingDevice() {
        stop = true;
        thread.join();
    }
    int SearchesAnswered() const { return searches.load(); }

private:
    // Goes through three states: no change seen, change seen with the notice pending, and notice
    // sent. Searches are read in all of them but answered only in the last, as the device is taken
    // to be changing its address until then. An empty `answer` leaves them unanswered for good.
    void Run(const std::string& noticeVia, const std::vector<std::uint8_t>& answer,
             std::chrono::milliseconds noticeAfter) {
        // A bound in case the test hangs. It has to stay above the longest --wait used with this
        // class, 15 s, or the device would fall silent in the middle of a run.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool noticed = false;
        // When the notice is due, and the source port of the SetAddress, which is the port the
        // notice is sent to. Empty until a SetAddress has come.
        std::optional<std::pair<std::chrono::steady_clock::time_point, std::uint16_t>> change;
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            // Checked before each Receive, so a noticeAfter of 0 ms sends the notice in the round
            // right after the SetAddress.
            if (change && !noticed && std::chrono::steady_clock::now() >= change->first) {
                device.Broadcast(korvane::test::HandMadeHead(4), change->second,
                                 ::if_nametoindex(noticeVia.c_str()));
                noticed = true;
            }
            // The short wait applies only while a notice is pending, so that it leaves within
            // about 10 ms of its due time; otherwise 100 ms is enough.
            const auto got = device.Receive(noticed || !change ? 100ms : 10ms);
            // Guards the reads of byte 8 below: a timeout or a datagram shorter than the 12-byte
            // head is skipped.
            if (!got || got->bytes.size() < 12) continue;
            // The first SetAddress sets the due time; a later one changes neither the time nor the
            // port.
            if (got->bytes[8] == 3 && !change) {
                change.emplace(std::chrono::steady_clock::now() + noticeAfter, got->sourcePort);
            } else if (got->bytes[8] == 1 && noticed && !answer.empty()) {
                // Goes back to the searcher's port out of NetnsInterface(), whichever interface
                // the notice used.
                device.Broadcast(answer, got->sourcePort, korvane::test::NetnsInterface());
                ++searches;
            }
        }
    }

    korvane::test::CRawUdp device{5001};
    // Atomic like `searches`, because the test's thread and the device's thread both use it.
    std::atomic<bool> stop{false};
    std::atomic<int> searches{0};
    // Has to stay the last member: members are initialised in order of declaration, and the thread
    // uses the socket and both atomics as soon as it starts.
    std::thread thread;
};

// The MAC has colons and capitals and the mask is given as /24, so these tests also cover their
// conversion: the program's messages name the device 001a2b3c4d5e and the mask 255.255.255.0.
std::vector<std::string> SetAddressArgs(std::vector<std::string> extra) {
    std::vector<std::string> args = {kCtl,    "set-address",   "--mac",     "00:1A:2B:3C:4D:5E",
                                     "--ip",  "10.66.0.77/24", "--gateway", "10.66.0.1",
                                     "--dns", "10.66.0.53"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Three runs, each with a notice that differs in one respect: right address and time, wrong
// address, too early. Each device is destroyed before the next one is made, so its socket on port
// 5001 is closed by then.
TEST(KorvanectlSetAddress, WaitCountsOnlyTheNoticeFromTheNewAddress) {
    GiveTheNewAddress("10.66.0.77");
    {
        CChangingDevice device("kv1", {});
        // Longer than the 8 s in which a notice counts as too soon, so that one sent after the
        // device's pause still falls within the wait.
        const auto applied = RunProgram(SetAddressArgs({"--wait", "12"}));
        EXPECT_EQ(applied.ExitCode(), 0) << applied.err;
        EXPECT_EQ(applied.out.rfind("AddressApplied received from 10.66.0.77 after ", 0), 0u)
            << applied.out;
    }
    {
        // Sent at once so that it arrives within the 1 s wait. It is also too early, but is
        // reported under its other fault, the address: that one is told first.
        CChangingDevice another("kv0", {}, 0ms);  // its notice comes from 10.66.0.1
        const auto silent = RunProgram(SetAddressArgs({"--wait", "1"}));
        EXPECT_EQ(silent.ExitCode(), 3);
        EXPECT_EQ(silent.out, "");
        EXPECT_EQ(silent.err,
                  "korvanectl: no AddressApplied notice from 10.66.0.77 within 1 s (1 from other "
                  "addresses ignored)\n");
    }
    // From the new address but at once: no device applies a change that soon.
    CChangingDevice tooSoon("kv1", {}, 0ms);
    // The wait ends before the 8 s are over, so the early notice is counted as ignored and the run
    // still ends with exit code 3.
    const auto early = RunProgram(SetAddressArgs({"--wait", "2"}));
    EXPECT_EQ(early.ExitCode(), 3);
    EXPECT_EQ(early.out, "");
    EXPECT_EQ(early.err,
              "korvanectl: no AddressApplied notice from 10.66.0.77 within 2 s (1 within 8 s of "
              "the request ignored: too soon)\n");
}

// With --verify the notice alone is not enough: a search reply with the requested settings has to
// follow. The first device gives one; the second sends a proper notice but goes on answering with
// its old address.
TEST(KorvanectlSetAddress, VerifySearchesUntilTheDeviceAnswersWithTheNewSettings) {
    GiveTheNewAddress("10.66.0.77");
    {
        CChangingDevice device(
            "kv1", korvane::test::HandMadeReply("001a2b3c4d5e", "10.66.0.77", "10.66.0.1",
                                                "255.255.255.0", "10.66.0.53"));
        const auto run = RunProgram(SetAddressArgs({"--wait", "15", "--verify"}));
        EXPECT_EQ(run.ExitCode(), 0) << run.err;
        // The leading newline requires at least one line of output before this one.
        EXPECT_NE(run.out.find("\n001a2b3c4d5e answers with the new settings after "),
                  std::string::npos)
            << run.out;
        EXPECT_GE(device.SearchesAnswered(), 1);
    }
    CChangingDevice stale("kv1", korvane::test::HandMadeReply("001a2b3c4d5e", "10.66.0.21",
                                                              "10.66.0.1", "255.255.255.0", ""));
    // 10.5 s leaves time after the device's pause for the notice and for searches that get the old
    // settings. The message repeats the fraction as given, and the empty dns leaves the blank
    // before the closing bracket.
    const auto run = RunProgram(SetAddressArgs({"--wait", "10.5", "--verify"}));
    EXPECT_EQ(run.ExitCode(), 3);
    EXPECT_EQ(run.err,
              "korvanectl: 001a2b3c4d5e did not answer with the new settings within 10.5 s (last "
              "answer: ip 10.66.0.21, mask 255.255.255.0, gateway 10.66.0.1, dns )\n");
}

// Without --count there is no number of devices to miss, so silence is a success. Each format
// keeps its own empty form: the table and CSV print their header, JSON an empty array, and the
// stream nothing. The explanation goes to stderr, where it cannot disturb a program reading
// stdout.
TEST(KorvanectlSearch, NoDeviceAnsweringIsTheEmptyResultExitZero) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "MAC  IP  mask  gateway  dns\n"},
        {"--json", "[]\n"},
        {"--csv", "MAC,IP,mask,gateway,dns,elapsed_ms\n"},
        {"--stream", ""},
    };
    for (const auto& [format, out] : cases) {
        std::vector<std::string> args = {kCtl, "search", "--wait", "0.2"};
        // The empty format stands for the default table; pushed as it is, it would reach the
        // program as an extra, empty argument.
        if (!format.empty()) args.push_back(format);
        const auto run = RunProgram(args);
        EXPECT_EQ(run.ExitCode(), 0) << format;
        EXPECT_EQ(run.out, out) << format;
        EXPECT_EQ(run.err, "korvanectl: no device answered within 0.2 s\n") << format;
    }
}

TEST(KorvanectlSearch, StreamPrintsEachDeviceAsItAnswersAndCountEndsTheSearch) {
    CSimDevice devices(SIM_DEVICE_PATH,
                       {"--device", "0288ab000001,10.66.0.21,255.255.255.0,10.66.0.1,10.66.0.53",
                        "--device", "0288ab000002,10.66.0.22,255.255.255.0,10.66.0.1,"});
    {
        // The line is there while the search still waits out its hour.
        korvane::test::CChildProcess watch({kCtl, "search", "--stream", "--wait", "3600"});
        // A line within 10 s of a search lasting 3600 s shows that each device is written out at
        // once, even into a pipe, and not held back until the end.
        const std::string first = watch.NextLine(10s);
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first.rfind(R"({"mac":"0288ab000001","ip":"10.66.0.21","mask":"255.255.255.0",)"
                              R"("gateway":"10.66.0.1","dns":"10.66.0.53","elapsed_ms":)",
                              0),
                  0u)
            << first;
        EXPECT_EQ(nlohmann::json::parse(watch.NextLine(10s))["mac"], "0288ab000002");
    }
    const auto started = std::chrono::steady_clock::now();
    const auto counted = RunProgram({kCtl, "search", "--count", "2", "--json", "--wait", "3600"});
    // Far below the 3600 s of --wait, yet generous for a busy machine; ending this early can only
    // come from the count.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "ended by the count";
    ASSERT_EQ(counted.ExitCode(), 0) << counted.err;
    EXPECT_EQ(nlohmann::json::parse(counted.out).size(), 2u);
    // Waited out: long enough for both devices to answer on a busy machine.
    const auto short_ = RunProgram({kCtl, "search", "--count", "3", "--wait", "3"});
    // Both devices answered, but fewer than asked for, so the result is 3 and not the 0 of a
    // search without a count.
    EXPECT_EQ(short_.ExitCode(), 3);
    EXPECT_EQ(short_.err, "korvanectl: 2 of 3 devices answered within 3 s\n");
}

// A listener on port 5001 stays open through all cases. A datagram sent by one of them would wait
// in its queue, so one look at the end covers the whole list.
TEST(KorvanectlUsage, BadInputIsAUsageErrorAndSendsNothing) {
    korvane::test::CRawUdp device(5001);
    // Each entry has something to refuse: an octet of 256, a mask of three parts, a blank after
    // the gateway, two DNS servers where set-address takes one, a MAC of 18 digits or of five
    // pairs. "nan", "inf" and "1e308" are there because they parse as floating-point numbers but
    // give no usable wait. --verify is refused without --wait, and two output formats exclude each
    // other. The last, empty entry runs the program without arguments.
    const std::vector<std::vector<std::string>> cases = {
        {"set-address", "--mac", "0288ab000003", "--ip", "10.0.0.256", "--mask", "255.0.0.0",
         "--gateway", "10.0.0.1", "--dns", "10.0.0.1"},
        {"set-address", "--mac", "0288ab000003", "--ip", "10.0.0.1", "--mask", "255.0.0",
         "--gateway", "10.0.0.1", "--dns", "10.0.0.1"},
        {"set-address", "--mac", "0288ab000003", "--ip", "10.0.0.1", "--mask", "255.0.0.0",
         "--gateway", "10.0.0.1 ", "--dns", "10.0.0.1"},
        {"set-address", "--mac", "0288ab000003", "--ip", "10.0.0.1", "--mask", "255.0.0.0",
         "--gateway", "10.0.0.1", "--dns", "8.8.8.8,8.8.4.4"},
        {"set-address", "--mac", "0123456789abcdef01", "--ip", "10.0.0.1", "--mask", "255.0.0.0",
         "--gateway", "10.0.0.1", "--dns", "10.0.0.1"},
        {"set-address", "--ip", "10.0.0.1"},
        {"search", "--wait", "-1"},
        {"search", "--wait", "nan"},
        {"search", "--wait", "inf"},
        {"search", "--wait", "1e308"},
        {"search", "--wait", "soon"},
        {"set-address", "--mac", "0288ab000003", "--ip", "10.0.0.1/8", "--gateway", "10.0.0.1",
         "--dns", "10.0.0.1", "--wait", "nan"},
        {"set-address", "--mac", "0288ab000003", "--ip", "10.0.0.1/8", "--gateway", "10.0.0.1",
         "--dns", "10.0.0.1", "--verify"},
        {"set-address", "--mac", "02:88:ab:00:00", "--ip", "10.0.0.1/8", "--gateway", "10.0.0.1",
         "--dns", "10.0.0.1"},
        {"search", "--count", "0"},
        {"search", "--count", "two"},
        {"search", "--stream", "--csv"},
        {"search", "--pretty"},
        {"help", "frobnicate"},
        {"device"},
        {"search", "--json", "--csv"},
        {"search", "--interface", "kv1"},  // up, but without an IPv4 address
        {"search", "--interface", "nosuch0", "--wait", "0"},
        {"set-address", "--mac", "0288ab000003", "--ip", "10.0.0.1", "--mask", "255.0.0.0",
         "--gateway", "10.0.0.1", "--dns", "10.0.0.1", "--interface", "kv0", "--interface",
         "nosuch0"},
        {"search", "--interface"},
        {"frobnicate"},
        {},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {kCtl};
        args.insert(args.end(), c.begin(), c.end());
        const auto run = RunProgram(args);
        EXPECT_EQ(run.ExitCode(), 2) << (c.empty() ? "(none)" : c[0]) << ": " << run.err;
        // One line, ours, on stderr only.
        EXPECT_EQ(run.err.rfind("korvanectl: ", 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
        // An unknown interface must also bring the list of usable ones. kv1 is not in it, as it
        // has no IPv4 address here. One of these cases names the valid kv0 as well, and still
        // nothing may be sent.
        if (std::find(c.begin(), c.end(), "nosuch0") != c.end()) {
            EXPECT_NE(run.err.find("(there are: kv0)"), std::string::npos) << run.err;
        }
    }
    EXPECT_FALSE(device.Receive(100ms));
}

TEST(KorvanectlUsage, HelpAndVersion) {
    const auto version = RunProgram({kCtl, "--version"});
    EXPECT_EQ(version.ExitCode(), 0);
    // Compared in full, so this line has to change together with the program's version.
    EXPECT_EQ(version.out, "korvanectl 2.2.2\n");
    const auto help = RunProgram({kCtl, "--help"});
    EXPECT_EQ(help.ExitCode(), 0);
    EXPECT_NE(help.out.find("search"), std::string::npos);
    EXPECT_NE(help.out.find("set-address"), std::string::npos);
    // `help` is the same help; `help COMMAND` the command's.
    EXPECT_EQ(RunProgram({kCtl, "help"}).out, help.out);
    const auto searchHelp = RunProgram({kCtl, "help", "search"});
    EXPECT_EQ(searchHelp.ExitCode(), 0);
    EXPECT_EQ(searchHelp.out, RunProgram({kCtl, "search", "--help"}).out);
}

TEST(KorvanectlUsage, UnknownCommandsListTheCommandsAndTheUsageLineNamesTheProgram) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{kCtl, "frobnicate"}, {kCtl, "-v", "serach"}}) {
        const auto run = RunProgram(args);
        EXPECT_EQ(run.ExitCode(), 2);
        // args.back() is the mistyped word; the -v ahead of it in the second case must not be
        // taken for the command.
        EXPECT_EQ(run.err, "korvanectl: '" + args.back() +
                               "' is not a command; commands: search, set-address, plan, apply, watch, "
                               "responder, relay, device, help\n");
    }
    const auto none = RunProgram({kCtl});
    EXPECT_EQ(none.ExitCode(), 2);
    EXPECT_EQ(none.err,
              "korvanectl: no command given; commands: search, set-address, plan, apply, watch, "
              "responder, relay, device, help\n");
    const auto device = RunProgram({kCtl, "device"});
    EXPECT_EQ(device.ExitCode(), 2);
    // A group of commands reports under its own name and lists its own commands, not the top-level
    // ones.
    EXPECT_EQ(device.err, "korvanectl: device: no command given; commands: init, show\n");
    // Run by its full path, it still calls itself korvanectl.
    ASSERT_NE(kCtl.find('/'), std::string::npos);
    const auto help = RunProgram({kCtl, "search", "--help"});
    EXPECT_NE(help.out.find("Usage: korvanectl search [OPTIONS]"), std::string::npos) << help.out;
    // This check needs the slash asserted above: a bare "korvanectl" would be found in the usage
    // line itself.
    EXPECT_EQ(help.out.find(kCtl), std::string::npos);
}

TEST(KorvanectlUsage, VerboseWorksAfterTheCommandToo) {
    CSimDevice devices(SIM_DEVICE_PATH,
                       {"--device", "0a0b0c0d0e0f,10.66.0.9,255.255.255.0,10.66.0.1,1.1.1.1"});
    // The option has to give the same messages before and after the command. No --count is given,
    // so each run waits out its 0.5 s and exits 0 whether or not the device was heard.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {kCtl, "-v", "search", "--wait", "0.5"}, {kCtl, "search", "--wait", "0.5", "-v"}}) {
        const auto run = RunProgram(args);
        EXPECT_EQ(run.ExitCode(), 0) << run.err;
        EXPECT_NE(run.err.find("korvanectl: bound UDP port 5000"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("korvanectl: sent on kv0\n"), std::string::npos) << run.err;
    }
}

}  // namespace

// korvanectl with its stderr on its stdout, read line by line, ended by a signal to its PID.
std::unique_ptr<korvane::test::CChildProcess> Started(std::vector<std::string> args) {
    // The shell takes kCtl as $0 and the remaining arguments as "$@", so they need no quoting.
    // exec replaces the shell with korvanectl under the same PID; otherwise the test's SIGINT
    // would go to the shell.
    args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", kCtl});
    return std::make_unique<korvane::test::CChildProcess>(std::move(args));
}

// Collects what is left of the output until NextLine returns an empty string. Lines come without
// their newline, so it is put back for the multi-line comparisons.
std::string Rest(korvane::test::CChildProcess& process) {
    std::string text;
    for (std::string line; !(line = process.NextLine(10s)).empty();) text += line + "\n";
    return text;
}

// Waits for the device to record a datagram other than a search: the change was sent.
bool ChangeReached(CSimDevice& device) {
    // Lines about answered searches are skipped, and 20 s without a line means failure. Lines read
    // here are used up, so a second call on the same device waits for a newer command.
    for (std::string line; !(line = device.NextLine(20s)).empty();) {
        if (line.rfind("command ", 0) == 0) return true;
    }
    return false;
}

TEST(KorvanectlInterrupt, CtrlCEndsApplyAndSetAddressWithWhatIsKnownAndExitCode130) {
    CSimDevice device(SIM_DEVICE_PATH,
                      {"--device", "0288ab000001,10.66.0.21,255.255.255.0,10.66.0.1,10.66.0.53",
                       "--device", "0288ab000002,10.66.0.22,255.255.255.0,10.66.0.1,10.66.0.53"});
    korvane::test::CTempDir dir;
    korvane::test::WriteFileText(dir.File("plan.csv"),
                                 "MAC,IP,mask,gateway,dns\n"
                                 "0288ab000001,10.66.0.31,255.255.255.0,10.66.0.1,\n"
                                 "0288ab000002,10.66.0.32,255.255.255.0,10.66.0.1,\n");
    {
        SCOPED_TRACE("apply");
        // --parallel 1 keeps the second device waiting while the first is being changed, which
        // gives one row of each kind: sent but not verified, and not sent.
        const auto apply = Started({"apply", dir.File("plan.csv"), "--search-wait", "1",
                                    "--parallel", "1", "--log", dir.File("changes.jsonl")});
        // The signal may go out only once the change has arrived; sent earlier, it could interrupt
        // the first search and no row would count as sent.
        ASSERT_TRUE(ChangeReached(device));
        ASSERT_EQ(::kill(apply->Pid(), SIGINT), 0);
        // The output is read to its end before Wait, so the program cannot block on a full pipe
        // while the test waits for its exit.
        const std::string out = Rest(*apply);
        const int status = apply->Wait();
        // The program has to catch the signal and exit by itself: a process killed by SIGINT is
        // not WIFEXITED. 130 is the shell's convention, 128 plus signal number 2.
        ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), 130) << out;
        EXPECT_NE(out.find("line 2  0288ab000001  interrupted: sent, not verified before Ctrl+C\n"
                           "line 3  0288ab000002  interrupted: not sent\n"
                           "0 verified, 0 failed, 0 refused, 2 interrupted in "),
                  std::string::npos)
            << out;
        // Redirected: no progress line.
        EXPECT_EQ(out.find('\r'), std::string::npos) << out;
        EXPECT_EQ(out.find("apply: 0 of"), std::string::npos) << out;
        const std::string log = korvane::test::ReadFileText(dir.File("changes.jsonl"));
        // The log has one line for the one change sent; the second device, never contacted, leaves
        // no entry. This also lets the whole text be parsed as a single JSON value below.
        ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "the change sent, only" << log;
        EXPECT_EQ(nlohmann::json::parse(log)["result"], "interrupted");
    }
    {
        SCOPED_TRACE("set-address --wait");
        // With a wait of 600 s and no device sending a notice, the signal is what ends this run.
        const auto set =
            Started({"set-address", "--mac", "0288ab000002", "--ip", "10.66.0.33/24", "--gateway",
                     "10.66.0.1", "--dns", "10.66.0.53", "--wait", "600", "--no-log"});
        ASSERT_TRUE(ChangeReached(device));
        ASSERT_EQ(::kill(set->Pid(), SIGINT), 0);
        const std::string out = Rest(*set);
        const int status = set->Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), 130) << out;
        // The interruption message comes first in the merged output, so nothing was printed while
        // the program was waiting.
        EXPECT_EQ(out.rfind("korvanectl: interrupted after ", 0), 0u) << out;
        EXPECT_NE(out.find(" s, no AddressApplied notice from 10.66.0.33\n"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("waiting for"), std::string::npos) << out;
    }
}
