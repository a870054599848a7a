// SPDX-License-Identifier: MIT
// A trickle of valid searches from many ports of one host, each port once a second: a real
// responder in a device namespace (and a PID namespace of its own), the trickle from a second
// address of this namespace, and korvanectl's searches from its first. One host, whatever
// number of ports it uses, must not take the device's answers from another. Label perf: it
// measures found-of-15 for 0, 40 and 200 flooding ports (KORVANE_TRICKLE_TRIES sets the tries).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/device_namespace.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"
#include "tests/support/wait.h"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kCtl = KORVANECTL_PATH;
constexpr std::uint32_t kDevice = 0x0A4D0002;   // 10.77.0.2
constexpr std::uint32_t kFlooder = 0x0A4D0003;  // 10.77.0.3, a second address on dh0

bool SearchFinds(const std::string& mac) {
    // korvanectl searches from the same port each time, and a device answers one port about
    // once a second: searches are paced, not retried.
    static Clock::time_point last;
    std::this_thread::sleep_until(last + 1100ms);
    last = Clock::now();
    const auto run = RunProgram({kCtl, "search", "--json", "--wait", "1", "--interface", "dh0"});
    const auto list = nlohmann::json::parse(run.out, nullptr, false);
    if (!list.is_array()) return false;
    for (const auto& row : list) {
        if (row.value("mac", "") == mac) return true;
    }
    return false;
}

// `ports` sockets bound to the flooder's address, each sending a valid search to the device
// once a second, their sends spread evenly over the second.
class CTrickle {
public:
    explicit CTrickle(int ports) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(kFlooder);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5001);
        to.sin_addr.s_addr = htonl(kDevice);
        for (int i = 0; i < ports; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (fd < 0) continue;
            if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                ::close(fd);
                continue;
            }
            fds.push_back(fd);
        }
        if (!fds.empty()) worker = std::thread([this] { Run(); });
    }
    ~CTrickle() {
        running = false;
        if (worker.joinable()) worker.join();
        for (const int fd : fds) ::close(fd);
    }
    std::size_t Ports() const { return fds.size(); }
    std::uint64_t Sent() const { return sent.load(); }

private:
    void Run() {
        const std::vector<std::uint8_t> search = HandMadeHead(1);
        const auto every =
            std::chrono::nanoseconds(1'000'000'000LL / static_cast<long long>(fds.size()));
        auto next = Clock::now();
        for (std::size_t i = 0; running.load(); i = (i + 1) % fds.size()) {
            if (::send(fds[i], search.data(), search.size(), 0) > 0) ++sent;
            next += every;
            std::this_thread::sleep_until(next);
        }
    }

    std::vector<int> fds;
    std::atomic<bool> running{true};
    std::atomic<std::uint64_t> sent{0};
    std::thread worker;
};

TEST(ResponderTrickle, AHostWithManyPortsDoesNotHideTheDeviceFromAnother) {
    const char* triesText = std::getenv("KORVANE_TRICKLE_TRIES");
    const int tries = triesText != nullptr && *triesText != '\0' ? std::atoi(triesText) : 15;
    CTempDir dir;
    const std::string root = dir.File("device");
    CDeviceNamespace device;
    ASSERT_EQ(RunProgram({"ip", "addr", "add", "10.77.0.3/24", "dev", "dh0"}).ExitCode(), 0);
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
    ASSERT_TRUE(WaitUntil([&] { return SearchFinds(mac); }, std::chrono::milliseconds(90s)));

    for (const int ports : {0, 40, 200}) {
        const CTrickle trickle(ports);
        ASSERT_EQ(trickle.Ports(), static_cast<std::size_t>(ports));
        // The trickle under way for a whole period before the first try.
        std::this_thread::sleep_for(1500ms);
        int found = 0;
        for (int i = 0; i < tries; ++i) found += SearchFinds(mac) ? 1 : 0;
        std::cout << ports << " flooding ports (" << trickle.Sent() << " searches sent): found in "
                  << found << " of " << tries << " tries" << std::endl;
        EXPECT_GE(found, tries - 1) << ports << " flooding ports";
    }
}

}  // namespace
}  // namespace korvane::test
