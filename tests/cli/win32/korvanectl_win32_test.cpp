// SPDX-License-Identifier: MIT
// korvanectl.exe as a Windows program, under Wine in the suite's private namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/utf.h"
#include "tests/support/wait.h"

#include "platform/win32/console_text.h"
#include "tests/support/env_scope.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"

namespace {

using korvane::test::RunProgram;

// KORVANECTL_PATH is a macro set outside this source and names the program the tests start.
constexpr const char* kCtl = KORVANECTL_PATH;

TEST(KorvanectlExe, VersionAndUsageKeepTheirExitCodes) {
    const auto version = RunProgram({kCtl, "--version"});
    EXPECT_EQ(version.ExitCode(), 0);
    EXPECT_EQ(version.out, "korvanectl 2.2.2\r\n") << "text streams end lines the Windows way";
    EXPECT_EQ(RunProgram({kCtl}).ExitCode(), 2);
    // A negative wait is refused as wrong usage, code 2, as distinct from code 1 for a search that
    // fails while running.
    EXPECT_EQ(RunProgram({kCtl, "search", "--wait", "-1"}).ExitCode(), 2);
}

// Redirected, the message leaves as the UTF-8 bytes the program holds.
TEST(KorvanectlExe, AllPortsTakenIsAFailureWithTheMessageInUtf8) {
    // Keeps the sockets, and with them the ports, taken until the test ends.
    std::vector<std::unique_ptr<korvane::test::CRawUdp>> holders;
    // Has to cover the ports the search tries: with one left free it could open that one and the
    // expected failure would not come.
    for (int port : {5000, 5100, 5203, 5309, 5418, 5530, 5645, 5763, 5884, 6008, 6135,
                     6265, 6398, 6534, 6673, 6815, 6960, 7108, 7259, 7413, 7570, 7730}) {
        holders.push_back(
            std::make_unique<korvane::test::CRawUdp>(static_cast<std::uint16_t>(port)));
    }
    // The original text for a Chinese user language, English for any other.
    const struct {
        const char* lang;
        const char* message;
    } cases[] = {{"zh_CN", "korvanectl: 无法通信端口 (no UDP port"},
                 {"en", "korvanectl: Cannot open a communication port (no UDP port"},
                 {"fr-FR", "korvanectl: Cannot open a communication port (no UDP port"}};
    for (const auto& c : cases) {
        // Set in this process, from which the started program inherits its environment.
        const korvane::test::CEnvScope lang("KORVANE_LANG", c.lang);
        const auto run = RunProgram({kCtl, "search", "--wait", "0"});
        EXPECT_EQ(run.ExitCode(), 1);
        // rfind with position 0 matches only at the start, so the message must open the output;
        // whatever follows "(no UDP port" is left open.
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(ConsoleText, OnlyWholeCharactersLeaveForTheConsole) {
    struct Case {
        std::string bytes;
        // Counted in bytes, not characters: "a\xE4\xB8\xAD" is two characters but 4 bytes.
        std::size_t whole;
    };
    // Only an unfinished character at the end is held back. In "a\xE4\xB8" the lead announces
    // three bytes and two have come, so just the 1 byte before it may leave. Bytes that can never
    // become a character pass, as waiting for their rest would never end.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xE4", 1},          // the lead of a three-byte character
        {"a\xE4\xB8", 1},      // two of its three
        {"a\xE4\xB8\xAD", 4},  // all of it
        {"\xF0\x9F\x98", 0},   // three of four
        {"\xF0\x9F\x98\x80", 4},
        {"a\xC3", 1},
        {"a\xC3\xA9", 3},
        {"a\x80", 2},  // a stray continuation byte holds nothing back
        {"a\xFF", 2},  // nor a byte that no character starts with
        {"a\xC0", 2},
    };
    for (const Case& c : cases) {
        // Printed in escaped form, since the cases hold bytes that are not valid text.
        EXPECT_EQ(korvane::platform::WholeUtf8Prefix(c.bytes), c.whole)
            << ::testing::PrintToString(c.bytes);
    }
}

}  // namespace

namespace {

// The responder's key and configuration for the length of one test.
class ResponderSetup {
public:
    // Points the installPath value at a temporary folder and puts config.ini there. No view flag
    // is given here or in the destructor, so both work on the view of the test program itself.
    ResponderSetup() {
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenlow", 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr);
        std::string folder = dir.Path();
        for (char& c : folder) {
            if (c == '/') c = '\\';
        }
        // The value is a folder with its closing backslash, to which the file name is appended
        // directly.
        const std::u16string path = korvane::Utf8ToUtf16(folder + "\\");
        ::RegSetValueExW(key, L"installPath", 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(path.c_str()),
                         static_cast<DWORD>((path.size() + 1) * 2));
        korvane::test::WriteFileText(dir.File("config.ini"),
                                     "[service]\r\nudpport=5999\r\nnetIds=none\r\n");
    }
    // The handle is closed before the deletion, because a key with open handles is only marked for
    // deletion until the last one closes.
    ~ResponderSetup() {
        ::RegCloseKey(key);
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenlow");
    }
    // A copy would close the same handle and delete the key a second time.
    ResponderSetup(const ResponderSetup&) = delete;
    ResponderSetup& operator=(const ResponderSetup&) = delete;

private:
    korvane::test::CTempDir dir;
    HKEY key = nullptr;
};

TEST(KorvanectlExe, ResponderStopsInOrderOnCtrlBreak) {
    // Console control events travel only between processes of one console (under Wine the
    // pseudo-terminal test of scripts/check-console stands in).
    if (::GetConsoleWindow() == nullptr && !::AllocConsole()) GTEST_SKIP() << "no console";
    // Must come before the process starts, so that the responder finds its key and configuration.
    ResponderSetup setup;
    // Makes both pipe ends inheritable; the read end is taken back below, as only the write end is
    // for the child.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE errRead = nullptr, errWrite = nullptr;
    ASSERT_TRUE(::CreatePipe(&errRead, &errWrite, &inherit, 0));
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    // Both output streams share one pipe, so the text awaited below is found whichever one carries
    // it.
    startup.hStdError = errWrite;
    startup.hStdOutput = errWrite;
    // CreateProcessW may write into the command line, so it gets a buffer of its own rather than a
    // literal. The quotes keep a path with spaces in one piece.
    std::u16string line = korvane::Utf8ToUtf16(std::string("\"") + kCtl + "\" responder --verbose");
    PROCESS_INFORMATION process{};
    // The new process group gives the child's process id a second use as group id, which
    // GenerateConsoleCtrlEvent needs to reach the child and not the tests.
    ASSERT_TRUE(::CreateProcessW(nullptr, reinterpret_cast<wchar_t*>(line.data()), nullptr, nullptr,
                                 TRUE, CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                                 &process));
    ::CloseHandle(errWrite);
    std::string err;
    std::atomic<bool> started{false};
    // Draining in a thread keeps the child from blocking on a full pipe. This process has closed
    // its own write end by now; otherwise ReadFile would go on waiting after the child had exited.
    std::thread reader([&] {
        char chunk[512];
        DWORD got = 0;
        while (::ReadFile(errRead, chunk, sizeof chunk, &got, nullptr) && got > 0) {
            err.append(chunk, got);
            // Searches all the text so far, because the word may be split between two reads.
            if (err.find("HandleDetect") != std::string::npos) started = true;
        }
    });
    // Waits for a sign that the responder is at work; a break sent during startup could meet the
    // system's default handling, which ends the process.
    EXPECT_TRUE(korvane::test::WaitUntil([&] { return started.load(); }));
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId));
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, 10000), WAIT_OBJECT_0);
    // A starting value other than 0, so that a failed query cannot pass for an orderly stop.
    DWORD code = 99;
    ::GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0U) << "an orderly stop, not the system ending the process";
    // Has to come before the join: a child still running after the ten seconds holds the pipe
    // open, and the reader would not finish.
    if (code == STILL_ACTIVE) ::TerminateProcess(process.hProcess, 1);
    reader.join();
    ::CloseHandle(errRead);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

}  // namespace

namespace {

// The system hands main its arguments in the ANSI code page; korvanectl reads them in UTF-8.
TEST(KorvanectlExe, ArgumentsOutsideTheAnsiCodePageArriveWhole) {
    // The other arguments are well formed, so the complaint must be about --ip, and it quotes the
    // characters back as they arrived.
    const auto run =
        RunProgram({kCtl, "set-address", "--mac", "001a2b3c4d5e", "--ip", "网卡", "--mask",
                    "255.0.0.0", "--gateway", "10.0.0.1", "--dns", "10.0.0.2"});
    EXPECT_EQ(run.ExitCode(), 2);
    EXPECT_NE(run.err.find("'网卡' is not a dotted-quad"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// korvanectl.exe device init, then device show, on the namespace's interface as Wine names it:
// the registry value and the files where a Windows device has them.
TEST(KorvanectlExe, DeviceInitThenShowFindTheDeviceReady) {
    const char* adapter = std::getenv("KORVANE_WINE_ADAPTER");
    if (adapter == nullptr) GTEST_SKIP() << "no interface seeded (scripts/wine-prefix)";
    // Removes the key in the 64-bit view and the four files, but not their folders.
    const auto clean = [] {
        ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenlow", KEY_WOW64_64KEY, 0);
        for (const wchar_t* file : {L"C:\\korvane\\config.ini", L"D:\\encoder\\NetSet.ini",
                                    L"D:\\encoder\\Encoder.cfg", L"D:\\encoder\\EncoderD.cfg"}) {
            ::DeleteFileW(file);
        }
    };
    clean();
    const auto init = RunProgram({kCtl, "device", "init", "--interface", adapter});
    EXPECT_EQ(init.ExitCode(), 0) << init.err;
    EXPECT_NE(init.out.find("wrote installPath of HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow (64-bit "
                            "view)\r\nwrote C:\\korvane\\config.ini\r\n"),
              std::string::npos)
        << init.out;
    // No --force here: contents equal to what init writes do not count as a conflict.
    const auto again = RunProgram({kCtl, "device", "init", "--interface", adapter});
    EXPECT_EQ(again.ExitCode(), 0) << again.err << "a complete layout is kept as it is";
    const auto show = RunProgram({kCtl, "device", "show", "--json"});
    EXPECT_EQ(show.ExitCode(), 0) << show.out;
    EXPECT_NE(show.out.find("\"view\": \"64-bit view\""), std::string::npos) << show.out;
    // Escaped twice, for C++ and for JSON: the output holds C:\\korvane\\, which stands for
    // C:\korvane\.
    EXPECT_NE(show.out.find("\"installPath\": \"C:\\\\korvane\\\\\""), std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("\"answers\": true"), std::string::npos) << show.out;
    // Reached even when a check fails, since the checks above are expectations that do not leave
    // the test.
    clean();
}

}  // namespace
