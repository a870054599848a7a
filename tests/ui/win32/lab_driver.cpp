// SPDX-License-Identifier: MIT
// Starts korvane.exe on the lab's manager host, under Wine, and drives its window from this
// process through window messages: Search lists the lab's devices, Change IP re-addresses
// device 1, a later Search finds it at its new address, and Cancel ends the program. Prints
// what it saw and ends with 0 only when every step held (tests/ui/win32/lab.sh).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "tests/support/wait.h"
#include "tests/ui/win32/win32_support.h"

namespace {

using namespace korvane;
using namespace std::chrono_literals;
namespace tw = test::win32;
using tw::AddressText;
using tw::Cell;
using tw::Press;
using tw::RowCount;
using tw::RowOf;
using tw::SetRowState;

// Cuts each wide character to one byte, so it is right only for ASCII text, as the MACs and dotted
// addresses printed here are.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Returns 0 when every step held and 1 at the first that did not. It never closes the window: main
// posts Cancel whichever value comes back.
int Drive(HWND dialog) {
    HWND list = GetDlgItem(dialog, 1003);
    const std::wstring mac1 = L"0288ab000001", mac2 = L"0288ab000002";
    // Prints only on failure and hands the condition back, so each step can test it and return at
    // once.
    const auto check = [](bool held, const char* what) {
        if (!held) std::printf("FAILED: %s\n", what);
        return held;
    };
    Press(dialog, 1001);
    if (!check(test::WaitUntil([&] { return RowCount(list) >= 2; }, 20s), "two devices listed"))
        return 1;
    // Rows are found by MAC, so the order in which the devices answered does not matter.
    int r1 = RowOf(list, mac1);
    if (!check(r1 >= 0 && RowOf(list, mac2) >= 0, "both lab MACs listed")) return 1;
    std::printf("listed:");
    for (int r = 0; r < RowCount(list); ++r) {
        std::printf(" %s=%s", Narrow(Cell(list, r, 0)).c_str(), Narrow(Cell(list, r, 1)).c_str());
    }
    std::printf("\n");
    if (!check(Cell(list, r1, 1) == L"10.88.1.1" && Cell(list, r1, 2) == L"255.255.128.0" &&
                   Cell(list, r1, 3) == L"10.88.0.101" && Cell(list, r1, 4) == L"10.88.53.2",
               "device 1's settings"))
        return 1;

    // Selecting the row is what fills the address fields, so it comes before the IP field is read
    // and edited.
    SetRowState(list, r1, LVIS_SELECTED | LVIS_FOCUSED);
    HWND ip = GetDlgItem(dialog, 1006);
    if (!check(AddressText(ip) == "10.88.1.1", "the IP field shows device 1")) return 1;
    SendMessageW(tw::AddressParts(ip)[3], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"77"));
    if (!check(AddressText(ip) == "10.88.1.77", "the IP field retyped")) return 1;
    Press(dialog, 1010);

    const auto start = std::chrono::steady_clock::now();
    bool readdressed = false;
    // The limit is tested only between rounds: one begun at 149 s may still wait its 4 s and
    // succeed.
    while (!readdressed && std::chrono::steady_clock::now() - start < 150s) {
        // A device that is down answers nothing: after a few seconds, ask again.
        Press(dialog, 1001);
        readdressed = test::WaitUntil(
            [&] {
                // The row is looked up at each poll, because an index from an earlier search may
                // no longer hold. Requiring the second MAC too means both rows were present when
                // the wait ended, which the checks after the loop rely on.
                const int row = RowOf(list, mac1);
                return row >= 0 && Cell(list, row, 1) == L"10.88.1.77" && RowOf(list, mac2) >= 0;
            },
            4s);
    }
    if (!check(readdressed, "device 1 answers with its new address")) return 1;
    r1 = RowOf(list, mac1);
    if (!check(Cell(list, r1, 2) == L"255.255.128.0" && Cell(list, r1, 3) == L"10.88.0.101" &&
                   Cell(list, RowOf(list, mac2), 1) == L"10.88.1.2",
               "the rest unchanged"))
        return 1;
    std::printf("device 1 answered with 10.88.1.77 after %lld s\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::steady_clock::now() - start)
                                           .count()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: win32_lab_driver KORVANE.EXE\n");
        return 2;
    }
    const std::string program = argv[1];
    // The quotes keep a path with spaces in one piece. The string is not const because
    // CreateProcessW may write to its command line buffer.
    std::wstring commandLine = L"\"" + std::wstring(program.begin(), program.end()) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
        std::printf("FAILED: korvane.exe did not start (%lu)\n", GetLastError());
        return 1;
    }
    CloseHandle(started.hThread);
    HWND dialog = nullptr;
    // Stays 1 when no window appears; only Drive can set it to 0.
    int status = 1;
    if (!test::WaitUntil([&] {
            // The title has to match in full; #32770 is the system's window class for dialogs.
            dialog = FindWindowW(L"#32770", L"\u67e5\u627e\u76f4\u63a5\u8bbe\u5907 Ver:2.2.2");
            return dialog != nullptr && IsWindowVisible(dialog);
        })) {
        std::printf("FAILED: no window titled as korvane.exe's\n");
        TerminateProcess(started.hProcess, 1);
    } else {
        status = Drive(dialog);
        // Esc's command: the dialog ends, and with it the program.
        PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        DWORD code = 1;
        // The wait comes before the exit code is read, since a process still running would report
        // STILL_ACTIVE. A late end or a nonzero code fails the run even if Drive passed.
        if (WaitForSingleObject(started.hProcess, 10000) != WAIT_OBJECT_0) {
            std::printf("FAILED: korvane.exe did not end with its window\n");
            TerminateProcess(started.hProcess, 1);
            status = 1;
        } else if (!GetExitCodeProcess(started.hProcess, &code) || code != 0) {
            std::printf("FAILED: korvane.exe ended with %lu\n", code);
            status = 1;
        }
    }
    CloseHandle(started.hProcess);
    std::printf(status == 0 ? "lab drive passed\n" : "lab drive failed\n");
    return status;
}
