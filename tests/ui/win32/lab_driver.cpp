// SPDX-License-Identifier: MIT
// Starts korvane.exe on the lab's manager host, under Wine, and drives its window from this
// process with the keyboard alone, keys posted as the dialog's loop takes them: Enter on
// Search lists the lab's devices, Tab and the arrows pick device 1, its IP is typed, Tab and
// Enter on Change IP re-address it, Enter on Search again finds it at its new address, and Esc
// ends the program. Prints what it saw and ends with 0 only when every step held
// (tests/ui/win32/lab.sh).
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
using tw::Char;
using tw::FocusedControl;
using tw::Key;
using tw::RowCount;
using tw::RowOf;

// Cuts each wide character to one byte, so it is right only for ASCII text, as the MACs and dotted
// addresses printed here are.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

int Drive(HWND dialog) {
    HWND list = GetDlgItem(dialog, 1003);
    const std::wstring mac1 = L"0288ab000001", mac2 = L"0288ab000002";
    const auto check = [](bool held, const char* what) {
        if (!held) std::printf("FAILED: %s\n", what);
        return held;
    };
    const auto focusIs = [&](int id) {
        return test::WaitUntil([&] { return FocusedControl(dialog) == id; }, 5s);
    };
    // The dialog starts with the focus on its first visible tab stop.
    if (!check(focusIs(1001), "the focus starts on Search")) return 1;
    Key(dialog, VK_RETURN);
    if (!check(test::WaitUntil([&] { return RowCount(list) >= 2; }, 20s), "two devices listed"))
        return 1;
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

    HWND label = GetDlgItem(dialog, 1005);
    Key(dialog, VK_TAB);
    if (!check(focusIs(1003), "Tab reaches the list")) return 1;
    // The first Down picks the first row, each further one the next.
    for (int row = 0; row <= r1; ++row) {
        Key(dialog, VK_DOWN);
        if (!check(test::WaitUntil([&] { return tw::TextOf(label) == Cell(list, row, 0); }, 5s),
                   "Down picks the next row"))
            return 1;
    }
    HWND ip = GetDlgItem(dialog, 1006);
    if (!check(AddressText(ip) == "10.88.1.1", "the IP field shows device 1")) return 1;
    Key(dialog, VK_TAB);
    if (!check(focusIs(1006), "Tab reaches the IP field")) return 1;
    const auto parts = tw::AddressParts(ip);
    const wchar_t* typed[] = {L"10", L"88", L"1", L"77"};
    for (std::size_t i = 0; i < 4 && parts.size() == 4; ++i) {
        if (!check(test::WaitUntil([&] { return tw::FocusOf(dialog) == parts[i]; }, 5s),
                   "the dot moves on to the next part"))
            return 1;
        for (const wchar_t* c = typed[i]; *c != L'\0'; ++c) Char(dialog, *c);
        if (!check(test::WaitUntil([&] { return tw::EditText(parts[i]) == typed[i]; }, 5s),
                   "a part typed")) {
            std::printf("part %zu reads %s: the field reads %s\n", i,
                        Narrow(tw::EditText(parts[i])).c_str(), AddressText(ip).c_str());
            return 1;
        }
        if (i < 3) Char(dialog, L'.');
    }
    if (!check(AddressText(ip) == "10.88.1.77", "the IP field retyped")) return 1;
    for (const int next : {1007, 1008, 1009, 1010}) {
        Key(dialog, VK_TAB);
        if (!check(focusIs(next), "Tab on to Change IP")) return 1;
    }
    Key(dialog, VK_RETURN);
    // Tab wraps round to Search, where Enter searches again.
    Key(dialog, VK_TAB);
    if (!check(focusIs(1001), "Tab wraps to Search")) return 1;

    const auto start = std::chrono::steady_clock::now();
    bool readdressed = false;
    while (!readdressed && std::chrono::steady_clock::now() - start < 150s) {
        // A device that is down answers nothing: after a few seconds, ask again.
        Key(dialog, VK_RETURN);
        readdressed = test::WaitUntil(
            [&] {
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
    std::wstring commandLine = L"\"" + std::wstring(program.begin(), program.end()) + L"\"";
    // The original texts, whose title the driver finds the window by.
    SetEnvironmentVariableW(L"KORVANE_LANG", L"zh_CN");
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
    int status = 1;
    if (!test::WaitUntil([&] {
            dialog = FindWindowW(L"#32770", L"\u67e5\u627e\u76f4\u63a5\u8bbe\u5907 Ver:2.2.2");
            return dialog != nullptr && IsWindowVisible(dialog);
        })) {
        std::printf("FAILED: no window titled as korvane.exe's\n");
        TerminateProcess(started.hProcess, 1);
    } else {
        status = Drive(dialog);
        // Esc: the dialog ends, and with it the program.
        Key(dialog, VK_ESCAPE);
        DWORD code = 1;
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
