// SPDX-License-Identifier: MIT
// One Search answered by a burst of 1000 distinct replies (bench/win32-burst starts the
// answering sim_device): how long until all are listed, and the longest time the window's
// thread did not answer a message meanwhile. A probe thread sends the window a message every
// 2 ms and times each round trip. Ends with 1 when not all were listed or a stall passed 50 ms.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/steady_sleeper.h"
#include "platform/host_services.h"
#include "responder/responder.h"
#include "tests/support/wait.h"
#include "tests/ui/win32/win32_support.h"
#include "ui/win32/device_dialog.h"

int main() {
    using namespace korvane;
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    const auto host = platform::CreateHostServices({});
    CSteadySleeper sleeper;
    win32::CDeviceDialog dialog(
        GetModuleHandleW(nullptr), *host->sockets,
        std::make_unique<CResponderPeer<CResponder>>(ResponderServices::FromHost(*host, sleeper)));
    std::thread ui([&] { dialog.RunModal(); });
    if (!test::WaitUntil([&] { return dialog.Window() != nullptr; })) return 1;
    HWND window = dialog.Window();
    HWND list = GetDlgItem(window, 1003);

    std::atomic<bool> probing{true};
    std::atomic<long long> longestUs{0};
    std::thread probe([&] {
        while (probing) {
            const auto sent = Clock::now();
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
            const auto us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
            longestUs = std::max<long long>(longestUs, us);
            std::this_thread::sleep_for(2ms);
        }
    });
    std::this_thread::sleep_for(50ms);
    longestUs = 0;
    const auto start = Clock::now();
    test::win32::Press(window, 1001);
    if (std::getenv("KORVANE_BENCH_POSTED") != nullptr) {
        // The window's side alone: the 1000 replies handed over at once, no socket between.
        for (int i = 0; i < 1000; ++i) {
            DiscoveryPacket reply = DiscoveryPacket::Make(Command::SearchReply);
            char text[32];
            std::snprintf(text, sizeof text, "02aa%08x", i);
            reply.SetText(kMacField, text);
            std::snprintf(text, sizeof text, "10.66.%d.%d", i / 250, i % 250 + 1);
            reply.SetText(kIpField, text);
            dialog.PostSearchReply(reply);
        }
    }
    const bool all = test::WaitUntil([&] { return test::win32::RowCount(list) >= 1000; }, 20s);
    const auto listed = Clock::now() - start;
    std::this_thread::sleep_for(100ms);  // a late stall counts too
    probing = false;
    probe.join();
    const int rows = test::win32::RowCount(list);
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    ui.join();
    const double stall = static_cast<double>(longestUs.load()) / 1000.0;
    std::printf("listed %d of 1000 rows %.1f ms after Search; longest UI-thread stall %.1f ms\n",
                rows, all ? ms(listed) : -1.0, stall);
    return all && stall <= 50.0 ? 0 : 1;
}
