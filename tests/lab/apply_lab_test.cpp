// SPDX-License-Identifier: MIT
// apply refusing a plan and watch following a segment of real devices in the lab (root only).
#include <sys/wait.h>

#include <iomanip>

#include "tests/lab/apply_lab.h"

namespace korvane::test::lab {
namespace {

// A plan with a conflict sends nothing; watch tells a device that reboots as gone and back,
// and one whose address changes as changed.
TEST_F(ApplyLabTest, AConflictSendsNothingAndWatchFollowsARebootAndAChange) {
    Up(3);
    int status = 0;
    std::string err;
    const std::string csv = Ctl("search --csv --wait 3", &status, &err);
    ASSERT_EQ(status, 0) << err;
    // The first and the third would swap their addresses.
    const std::string swap = "MAC,IP,mask,gateway,dns\n" + Mac(1) + "," + LabIp(3) + "," +
                             LabMask(1) + ",10.88.0.254,\n" + Mac(3) + "," + LabIp(1) + "," +
                             LabMask(3) + ",10.88.0.254,\n";
    Clock::duration took{};
    const auto refused = Apply(swap, "", status, took, err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(Contains(err, "refused: swaps addresses with line 3")) << err;
    EXPECT_TRUE(Contains(err, "2 of 2 rows refused; nothing was sent")) << err;
    ASSERT_TRUE(refused.is_array()) << err;
    EXPECT_EQ(refused[0]["result"], "refused");

    const std::string events = temp.File("watch.jsonl");
    std::string pid = RunShell("ip netns exec " + Ns("m") + " " KORVANECTL_PATH
                                     " watch --json --interval 1 --gone-after 3 >" + events +
                                     " 2>" + temp.File("watch.err") + " & echo $!");
    pid = pid.substr(0, pid.find('\n'));
    const auto lines = [&] {
        std::vector<nlohmann::json> parsed;
        std::istringstream text(ReadFileText(events));
        for (std::string line; std::getline(text, line);) {
            parsed.push_back(nlohmann::json::parse(line, nullptr, false));
        }
        return parsed;
    };
    const auto count = [&](const std::string& event, const std::string& mac) {
        int n = 0;
        for (const auto& line : lines()) n += line.value("event", "") == event && line.value("mac", "") == mac;
        return n;
    };
    EXPECT_TRUE(korvane::test::WaitUntil([&] { return count("appeared", Mac(3)) == 1; }, 20s));
    // The first reboots: an address change to what it has.
    Ctl("set-address --mac " + Mac(1) + " --ip " + LabIp(1) + " --mask " + LabMask(1) +
        " --gateway 10.88.0.101 --dns 10.88.53.2");
    // The second's address changes under it.
    Readdress(2, "10.88.1.77", 16);
    EXPECT_TRUE(korvane::test::WaitUntil([&] { return count("changed", Mac(2)) == 1; }, 20s));
    EXPECT_TRUE(korvane::test::WaitUntil([&] { return count("gone", Mac(1)) == 1; }, 30s));
    EXPECT_TRUE(korvane::test::WaitUntil([&] { return count("appeared", Mac(1)) == 2; }, 60s));
    RunShell("kill -INT " + pid);
    EXPECT_TRUE(korvane::test::WaitUntil(
        [&] { return RunShell("kill -0 " + pid + " 2>/dev/null && echo up") != "up\n"; }, 10s));
    for (const auto& line : lines()) {
        ASSERT_TRUE(line.is_object());
        EXPECT_TRUE(line.contains("at"));
        if (line["event"] == "changed") {
            EXPECT_EQ(line["mac"], Mac(2));
            EXPECT_EQ(line["old_ip"], LabIp(2));
            EXPECT_EQ(line["ip"], "10.88.1.77");
            EXPECT_EQ(line["mask"], "255.255.0.0");
        }
    }
    EXPECT_EQ(count("gone", Mac(3)) + count("changed", Mac(3)), 0) << ReadFileText(events);
    EXPECT_EQ(ReadFileText(temp.File("watch.err")), "");
    // Nothing of the refused plan reached the third.
    EXPECT_TRUE(Contains(DeviceFile(3, "device.ini"), "IP=" + LabIp(3) + "\n"));
    EXPECT_EQ(DeviceFile(3, "boots"), "0\n");
}

// Exactly the AddressApplied notices dropped on the lab's bridge: both commands verify the
// change by the device's answer all the same. The second device's resolver lists a local stub,
// which search reports as it is and which apply never sends back.
TEST_F(ApplyLabTest, ALostNoticeStillVerifiesAndAResolverStubIsKeptNotSentBack) {
    Up(2);
    int status = 0;
    // The bridge forwards every frame but a 112-byte "KVNP" datagram of command 4.
    const std::string rules =
        "table bridge kvdrop { chain forward { type filter hook forward priority 0; "
        "policy accept; ether type ip udp length 120 @th,64,40 0x4b564e5000 "
        "@th,128,32 0x04000000 counter drop; }; }";
    const std::string nft = "ip netns exec " + Ns("br") + " nft ";
    const std::string added = RunShell(nft + "'" + rules + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << added;
    const auto dropped = [&] {
        const std::string listed = RunShell(nft + "list table bridge kvdrop");
        const std::size_t at = listed.find("counter packets ");
        return at == std::string::npos ? -1 : std::stoi(listed.substr(at + 16));
    };
    korvane::test::WriteFileText(dir + "/d2/resolv.conf", "nameserver 127.0.0.53\n");

    std::string err;
    // A device takes a change only once it answered a search since its start.
    Ctl("search --wait 2", &status, &err);
    ASSERT_EQ(status, 0) << err;
    auto start = Clock::now();
    const std::string out = Ctl("set-address --mac " + Mac(1) + " --ip 10.88.1.71/17 --gateway "
                                "10.88.0.254 --dns 10.88.53.9 --wait 120 --verify",
                                &status, &err);
    const auto setAddress = Clock::now() - start;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err;
    EXPECT_TRUE(Contains(out, Mac(1) + " answers with the new settings after ")) << out;
    EXPECT_TRUE(Contains(out, "the change is verified without its AddressApplied notice from "
                              "10.88.1.71\n"))
        << out;
    EXPECT_FALSE(Contains(out, "AddressApplied received")) << out;
    EXPECT_GE(dropped(), 1) << "the device's notice was sent, and dropped";
    EXPECT_TRUE(Contains(DeviceFile(1, "device.ini"), "IP=10.88.1.71\n"));
    EXPECT_EQ(DeviceFile(1, "boots"), "1\n");

    const std::string csv = Ctl("search --csv --wait 3", &status, &err);
    ASSERT_EQ(status, 0) << err;
    EXPECT_TRUE(Contains(csv, Mac(2) + "," + LabIp(2) + "," + LabMask(2) + ",10.88.0.102,127.0.0.53,"))
        << csv;
    const std::string row = Mac(2) + ",10.88.1.72," + LabMask(2) + ",10.88.0.102,";
    Clock::duration took{};
    const auto refused = Apply("MAC,IP,mask,gateway,dns\n" + row + "127.0.0.53\n", "--dry-run",
                               status, took, err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(Contains(err, "refused: settings that cannot work: dns 127.0.0.53 is a")) << err;
    ASSERT_TRUE(refused.is_array()) << err;
    EXPECT_EQ(refused[0]["reason"],
              "settings that cannot work: dns 127.0.0.53 is a loopback address; leave the dns "
              "cell empty to keep the device's DNS");

    const int droppedBefore = dropped();
    Clock::duration apply{};
    const auto report =
        Apply("MAC,IP,mask,gateway,dns\n" + row + "\n", "--wait 120 --retry 1", status, apply, err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err;
    ASSERT_TRUE(report.is_array() && report.size() == 1u) << err;
    EXPECT_EQ(report[0]["result"], "verified (no notice)") << report.dump();
    EXPECT_EQ(report[0]["old_dns"], "127.0.0.53");
    EXPECT_GT(dropped(), droppedBefore);
    EXPECT_TRUE(Contains(DeviceFile(2, "device.ini"), "IP=10.88.1.72\n"));
    EXPECT_TRUE(Contains(DeviceFile(2, "device.ini"), "DNS=0.0.0.0\n"));
    EXPECT_EQ(DeviceFile(2, "resolv.conf"), "nameserver 127.0.0.53\n");
    EXPECT_EQ(DeviceFile(2, "boots"), "1\n") << "one change, one reboot: the retry was not sent";
    std::cout << "notice dropped: set-address --verify " << Seconds(setAddress) << " s, apply "
              << Seconds(apply) << " s (verified after " << report[0]["elapsed_ms"] << " ms)"
              << std::endl;
}

// Boxes fresh from the factory share one address: the lab stages them, search tells them apart
// by MAC, and one plan gives each its own address.
TEST_F(ApplyLabTest, DevicesThatShareAFactoryAddressAreMovedApartByOnePlan) {
    Up(4, "--same-ip 10.99.1.108/24 --count 3");
    int status = 0;
    std::string err;
    const std::string csv = Ctl("search --csv --wait 3 --count 4", &status, &err);
    ASSERT_EQ(status, 0) << err;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(Contains(csv, Mac(i) + ",10.99.1.108,255.255.255.0,10.99.1.1,")) << csv;
    }
    EXPECT_TRUE(Contains(csv, Mac(4) + "," + LabIp(4) + "," + LabMask(4) + ",")) << csv;
    EXPECT_TRUE(Contains(err, "3 devices answer with 10.99.1.108")) << err;

    std::string plan = "MAC,IP,mask,gateway,dns\n";
    for (int i = 1; i <= 3; ++i) {
        plan += Mac(i) + ",10.88.2." + std::to_string(i) + ",255.255.0.0,10.88.0.254,\n";
    }
    Clock::duration took{};
    const auto report = Apply(plan, "--wait 120", status, took, err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err;
    ASSERT_TRUE(report.is_array() && report.size() == 3u) << err;
    for (const auto& row : report) EXPECT_EQ(row["result"], "verified") << report.dump();
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(Contains(DeviceFile(i, "device.ini"), "IP=10.88.2." + std::to_string(i) + "\n"));
    }
}

// The commissioning day: plan moves just the boxes that share a factory address, in order of
// MAC, apply takes the plan from the pipe, and every other box keeps its own.
TEST_F(ApplyLabTest, APlanFromARangeMovesOnlyTheTwinsThroughAPipeToApply) {
    Up(12, "--same-ip 10.99.1.108/24 --count 5");
    const std::string planErr = temp.File("plan-err"), applyErr = temp.File("apply-err");
    int status = 0;
    const auto start = Clock::now();
    // The whole pipe in the manager's namespace: neither end may send from the machine's own.
    const std::string out = RunShell(
        "ip netns exec " + Ns("m") + " sh -c '" KORVANECTL_PATH
        " plan --only 10.99.1.108 --range 10.88.3.1-10.88.3.20/16 --gateway 10.88.0.254 2>" +
            planErr + " | " KORVANECTL_PATH " apply - --json --wait 120 2>" + applyErr + "'",
        &status);
    const double took = Seconds(Clock::now() - start);
    const std::string err = ReadFileText(planErr) + ReadFileText(applyErr);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << err;
    EXPECT_TRUE(Contains(err, "korvanectl: plan: 5 of the 12 devices that answered, 10.88.3.1 to "
                              "10.88.3.5\n"))
        << err;
    const auto report = nlohmann::json::parse(out, nullptr, false);
    ASSERT_TRUE(report.is_array() && report.size() == 5u) << out << err;
    for (int i = 1; i <= 5; ++i) {
        const auto& row = report[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(row["mac"], Mac(i));
        EXPECT_EQ(row["old_ip"], "10.99.1.108");
        EXPECT_EQ(row["ip"], "10.88.3." + std::to_string(i));
        EXPECT_EQ(row["result"], "verified") << row.dump();
        EXPECT_TRUE(Contains(DeviceFile(i, "device.ini"), "IP=10.88.3." + std::to_string(i) + "\n"));
    }
    std::string searchErr;
    const std::string csv = Ctl("search --csv --wait 3 --count 12", &status, &searchErr);
    EXPECT_EQ(status, 0) << searchErr;
    for (int i = 6; i <= 12; ++i) {
        EXPECT_TRUE(Contains(csv, Mac(i) + "," + LabIp(i) + "," + LabMask(i) + ",")) << csv;
    }
    EXPECT_FALSE(Contains(csv, "10.99.1.108")) << csv;
    std::cout << "plan | apply - moved 5 of 12 devices in " << took << " s\n";
}

// The commissioning day watched: watch runs on the manager host while plan | apply moves the
// five twins from that same host (so apply binds the port after watch's). Watch tells each
// moved device restarting on its new settings as soon as it has taken them, then changed at
// its first answer, and nothing of the seven others.
TEST_F(ApplyLabTest, WatchOnTheSameHostTellsEachMovedTwinRestartingThenChanged) {
    Up(12, "--same-ip 10.99.1.108/24 --count 5");
    const std::string events = temp.File("watch.jsonl"), watchErr = temp.File("watch.err");
    std::string watch = RunShell("ip netns exec " + Ns("m") + " " KORVANECTL_PATH
                                 " watch --json >" + events + " 2>" + watchErr + " & echo $!");
    watch = watch.substr(0, watch.find('\n'));
    // When each line first showed, as this test saw it, by wall clock.
    std::vector<std::pair<nlohmann::json, double>> seen;
    const auto wallNow = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto poll = [&] {
        std::istringstream text(ReadFileText(events));
        std::size_t n = 0;
        for (std::string line; std::getline(text, line); ++n) {
            if (n < seen.size()) continue;
            seen.push_back({nlohmann::json::parse(line, nullptr, false), wallNow()});
        }
    };
    const auto count = [&](const std::string& event) {
        poll();
        return std::count_if(seen.begin(), seen.end(),
                             [&](const auto& s) { return s.first.value("event", "") == event; });
    };
    ASSERT_TRUE(korvane::test::WaitUntil([&] { return count("appeared") == 12; }, 30s))
        << ReadFileText(events) << ReadFileText(watchErr);

    // Apply's requests as they leave, seen on the devices' port of the manager host.
    const std::string listener = temp.File("listen.py"), sends = temp.File("sends");
    korvane::test::WriteFileText(listener,
                                 "import socket, sys, time\n"
                                 "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                 "s.bind(('', 5001))\n"
                                 "out = open(sys.argv[1], 'a', buffering=1)\n"
                                 "while True:\n"
                                 "    d, _ = s.recvfrom(2048)\n"
                                 "    if len(d) >= 30 and d[8] == 3:\n"
                                 "        mac = d[12:30].split(b'\\0')[0].decode()\n"
                                 "        out.write('%.3f %s\\n' % (time.time(), mac))\n");
    std::string listening = RunShell("ip netns exec " + Ns("m") + " python3 " + listener + " " +
                                     sends + " >/dev/null 2>&1 & echo $!");
    listening = listening.substr(0, listening.find('\n'));

    // In the background, so that each line is seen as it comes.
    const std::string planErr = temp.File("plan-err"), applyErr = temp.File("apply-err"),
                      applied = temp.File("apply-status");
    RunShell("ip netns exec " + Ns("m") + " sh -c '" KORVANECTL_PATH
             " plan --only 10.99.1.108 --range 10.88.3.1-10.88.3.20/16 --gateway 10.88.0.254 2>" +
             planErr + " | " KORVANECTL_PATH " apply - --json --wait 120 >/dev/null 2>" + applyErr +
             "; echo $? >" + applied + "' >/dev/null 2>&1 &");
    EXPECT_TRUE(korvane::test::WaitUntil(
        [&] { return count("changed") >= 5 && !ReadFileText(applied).empty(); }, 150s))
        << ReadFileText(events);
    EXPECT_EQ(ReadFileText(applied), "0\n") << ReadFileText(planErr) << ReadFileText(applyErr);
    RunShell("kill " + listening);
    RunShell("kill -INT " + watch);
    EXPECT_TRUE(korvane::test::WaitUntil(
        [&] { return RunShell("kill -0 " + watch + " 2>/dev/null && echo up") != "up\n"; }, 10s));
    poll();

    std::map<std::string, double> sentAt;
    {
        std::istringstream text(ReadFileText(sends));
        double at = 0;
        for (std::string mac; text >> at >> mac;) sentAt.emplace(mac, at);
    }
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(Mac(i));
        std::vector<std::pair<nlohmann::json, double>> of;
        for (const auto& s : seen) {
            if (s.first.value("mac", "") == Mac(i)) of.push_back(s);
        }
        ASSERT_FALSE(of.empty());
        EXPECT_EQ(of[0].first["event"], "appeared");
        if (i > 5) {
            EXPECT_EQ(of.size(), 1u) << "one of the others: " << of.back().first.dump();
            continue;
        }
        ASSERT_EQ(of.size(), 3u) << ReadFileText(events);
        const std::string ip = "10.88.3." + std::to_string(i);
        for (const auto& [line, at] : {of[1], of[2]}) {
            EXPECT_EQ(line["old_ip"], "10.99.1.108");
            EXPECT_EQ(line["ip"], ip);
            EXPECT_EQ(line["mask"], "255.255.0.0");
            EXPECT_EQ(line["gateway"], "10.88.0.254");
            EXPECT_FALSE(line.contains("via")) << "no relays asked";
        }
        EXPECT_EQ(of[1].first["event"], "restarting") << of[1].first.dump();
        EXPECT_EQ(of[2].first["event"], "changed") << of[2].first.dump();
        EXPECT_EQ(of[1].first["dns"], of[2].first["dns"]) << "the servers it named are those it has";
        if (sentAt.count(Mac(i)) != 0) {
            std::cout << Mac(i) << ": SetAddress sent, restarting after " << std::fixed
                      << std::setprecision(1) << of[1].second - sentAt[Mac(i)]
                      << " s, changed after " << of[2].second - sentAt[Mac(i)] << " s\n";
        }
    }
    EXPECT_EQ(sentAt.size(), 5u) << ReadFileText(sends);
    EXPECT_EQ(ReadFileText(watchErr), "");
}

}  // namespace
}  // namespace korvane::test::lab
