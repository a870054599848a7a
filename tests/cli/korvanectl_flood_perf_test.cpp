// SPDX-License-Identifier: MIT
// The responder under a flood of junk on its port: a real responder in a device namespace (and
// a PID namespace of its own) below this test's private one; the flood and the searches come
// from here. Speed goals, so label perf. KORVANE_FLOOD_SECONDS, KORVANE_IDLE_SECONDS and
// KORVANE_FLOOD_RATE set the windows and the rate (bench/responder-flood runs 30 s windows).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/device_namespace.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kCtl = KORVANECTL_PATH;

int Setting(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Time on a CPU of every thread of `pid`, in nanoseconds.
std::uint64_t CpuNanoseconds(pid_t pid) {
    std::uint64_t total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "schedstat");
        std::uint64_t onCpu = 0;
        if (in >> onCpu) total += onCpu;
    }
    return total;
}

struct Probe {
    bool found = false;
    std::int64_t elapsedMs = -1;  // request to row
};

Probe SearchFor(const std::string& mac) {
    // korvanectl searches from the same port each time, and a device answers one port once a
    // second: searches are paced, not retried.
    static Clock::time_point last;
    std::this_thread::sleep_until(last + 1100ms);
    last = Clock::now();
    // Ends with the row; how soon it came is what the caller measures, from elapsed_ms.
    const auto run = RunProgram(
        {kCtl, "search", "--json", "--count", "1", "--wait", "5", "--interface", "dh0"});
    const auto list = nlohmann::json::parse(run.out, nullptr, false);
    if (!list.is_array()) return {};
    for (const auto& row : list) {
        if (row.value("mac", "") == mac) return {true, row.value("elapsed_ms", std::int64_t{-1})};
    }
    return {};
}

// Junk at `rate` datagrams a second to the device's port, from one socket of this namespace:
// random bytes, the magic with commands the responder ignores, and searches, which it may
// answer once a second.
class CFlood {
public:
    CFlood(int rate, std::chrono::seconds length) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5001);
        to.sin_addr.s_addr = htonl(0x0A4D0002);  // 10.77.0.2, the device
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        std::mt19937 random(12);
        for (int i = 0; i < kBatch; ++i) {
            std::vector<std::uint8_t> bytes;
            switch (i % 4) {
                case 0:
                    bytes.resize(1 + random() % 200);
                    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
                    bytes[0] = 'x';
                    break;
                case 1:
                    bytes = HandMadeHead(7);
                    break;
                case 2:
                    bytes = HandMadeHead(2, 1 + random() % 112);
                    break;
                default:
                    bytes = HandMadeHead(1);
                    break;
            }
            junk.push_back(std::move(bytes));
        }
        worker = std::thread([this, rate, length] { Run(rate, length); });
    }
    ~CFlood() {
        if (worker.joinable()) worker.join();
        if (fd >= 0) ::close(fd);
    }
    void Join() {
        if (worker.joinable()) worker.join();
    }
    std::uint64_t Sent() const { return sent.load(); }
    bool Running() const { return running.load(); }

private:
    static constexpr int kBatch = 100;

    void Run(int rate, std::chrono::seconds length) {
        running = true;
        std::vector<iovec> parts(kBatch);
        std::vector<mmsghdr> messages(kBatch);
        for (int i = 0; i < kBatch; ++i) {
            parts[i] = {junk[i].data(), junk[i].size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        const auto start = Clock::now();
        const auto end = start + length;
        const auto every = std::chrono::nanoseconds(1'000'000'000LL * kBatch / rate);
        auto next = start;
        while (Clock::now() < end) {
            const int n = ::sendmmsg(fd, messages.data(), kBatch, 0);
            if (n > 0) sent += static_cast<std::uint64_t>(n);
            next += every;
            // Behind by more than a few batches: no catching up in one burst.
            if (Clock::now() - next > 10 * every) next = Clock::now();
            std::this_thread::sleep_until(next);
        }
        running = false;
    }

    int fd = -1;
    std::vector<std::vector<std::uint8_t>> junk;
    std::atomic<std::uint64_t> sent{0};
    std::atomic<bool> running{false};
    std::thread worker;
};

double Percent(std::uint64_t cpuNs, Clock::duration wall) {
    return 100.0 * static_cast<double>(cpuNs) /
           static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
}

TEST(ResponderFlood, SearchesAreAnsweredAtOnceQuietAndWithinAPassDuringAFlood) {
    const int floodSeconds = Setting("KORVANE_FLOOD_SECONDS", 6);
    const int idleSeconds = Setting("KORVANE_IDLE_SECONDS", 10);
    const int rate = Setting("KORVANE_FLOOD_RATE", 100000);
    CTempDir dir;
    const std::string root = dir.File("device");
    CDeviceNamespace device;
    ASSERT_EQ(
        RunProgram(device.Enter({kCtl, "device", "init", "--interface", "dev0", "--root", root}))
            .ExitCode(),
        0);
    CChildProcess responder(device.Enter({"/usr/bin/unshare", "--pid", "--fork", "--kill-child",
                                          "--mount-proc", kCtl, "responder"}),
                            {"KORVANE_ROOT=" + root, "KORVANE_RESOLV_CONF=" + dir.File("resolv")});
    const CStopInside stop(device, "korvanectl");
    const std::string mac = device.Mac();
    // Up once its start-up application of the stored settings is over.
    ASSERT_TRUE(WaitUntil([&] { return SearchFor(mac).found; }, std::chrono::milliseconds(90s)));
    const pid_t pid = device.ProcessInside("korvanectl");
    ASSERT_GT(pid, 0);

    std::vector<std::int64_t> quiet;
    for (int i = 0; i < 5; ++i) {
        const Probe probe = SearchFor(mac);
        EXPECT_TRUE(probe.found) << "quiet search " << i;
        quiet.push_back(probe.elapsedMs);
    }
    std::sort(quiet.begin(), quiet.end());

    const auto idleFrom = Clock::now();
    const std::uint64_t idleCpu = CpuNanoseconds(pid);
    // The measurement window itself, not a wait for a condition.
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double idlePercent = Percent(CpuNanoseconds(pid) - idleCpu, Clock::now() - idleFrom);

    const auto floodFrom = Clock::now();
    const std::uint64_t floodCpu = CpuNanoseconds(pid);
    CFlood flood(rate, std::chrono::seconds(floodSeconds));
    std::vector<std::int64_t> during;
    int lost = 0;
    // Probes start once the flood runs and the last one ends before it does.
    ASSERT_TRUE(WaitUntil([&] { return flood.Running(); }));
    while (Clock::now() - floodFrom < std::chrono::seconds(floodSeconds) - 1500ms) {
        const Probe probe = SearchFor(mac);
        if (probe.found) {
            during.push_back(probe.elapsedMs);
        } else {
            ++lost;
        }
    }
    flood.Join();
    const auto floodWall = Clock::now() - floodFrom;
    const double floodPercent = Percent(CpuNanoseconds(pid) - floodCpu, floodWall);
    const double achieved =
        static_cast<double>(flood.Sent()) / std::chrono::duration<double>(floodWall).count();
    std::sort(during.begin(), during.end());
    const Probe after = SearchFor(mac);

    std::cout << "quiet search: row " << quiet.front() << " to " << quiet.back()
              << " ms after the request (5 searches)\n"
              << "idle over " << idleSeconds << " s: " << idlePercent << " % of one core\n"
              << "flood: " << flood.Sent() << " junk datagrams in "
              << std::chrono::duration<double>(floodWall).count() << " s (" << achieved
              << " a second)\n"
              << "during the flood: " << during.size() << " of " << during.size() + lost
              << " searches answered, row " << (during.empty() ? -1 : during.front()) << " to "
              << (during.empty() ? -1 : during.back()) << " ms after the request\n"
              << "responder CPU during the flood: " << floodPercent << " % of one core"
              << std::endl;

    EXPECT_LT(quiet.back(), 100) << "a quiet device answers within milliseconds";
    EXPECT_LT(idlePercent, 0.1);
    EXPECT_GT(achieved, rate / 2.0) << "the flood did not reach its rate: nothing was shown";
    EXPECT_EQ(lost, 0);
    EXPECT_FALSE(during.empty());
    if (!during.empty()) {
        EXPECT_LT(during.back(), 1200) << "within about one pass";
    }
    EXPECT_TRUE(after.found) << "the device answers after the flood";
}

}  // namespace
}  // namespace korvane::test
