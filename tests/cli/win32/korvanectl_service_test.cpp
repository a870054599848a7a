// SPDX-License-Identifier: MIT
// korvanectl.exe as the service QuenlowService of Wine's service control manager, in the
// suite's private namespace and prefix. This test process keeps the prefix's services alive:
// Wine ends them shortly after the last ordinary process of the prefix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/utf.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace {

using korvane::test::ReadFileText;
using korvane::test::RunProgram;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

constexpr const char* kCtl = KORVANECTL_PATH;
constexpr wchar_t kEventSource[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\QuenlowService";
// What the control handler tells the manager a stop may take.
constexpr auto kStopWaitHint = std::chrono::milliseconds(5000);

std::string Backslashed(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// Any failure to open counts as absent, a refused access included.
bool KeyExists(const wchar_t* path) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    ::RegCloseKey(key);
    return true;
}

// An absent value, an empty one and one too long for 1024 units all come back as "". RegGetValueW
// sees to the closing null of a string.
std::string ValueText(const wchar_t* path, const wchar_t* name) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, path, name, RRF_RT_ANY, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return "";
    }
    return korvane::Utf16ToUtf8(reinterpret_cast<const char16_t*>(buffer));
}

// No view flag here, so the key lands in the view that fits the bitness of this test program.
void SetInstallPath(const std::string& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenlow", 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The closing backslash is needed because file names are put straight after the value.
    const std::u16string path = korvane::Utf8ToUtf16(Backslashed(folder) + "\\");
    ::RegSetValueExW(key, L"installPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * 2));
    ::RegCloseKey(key);
}

// A device folder and the service installed with its trace there; removed afterwards.
class InstalledService : public ::testing::Test {
protected:
    void SetUp() override {
        trace = dir.File("trace.txt");
        // The value points the service at this test's own folder, where Configure puts config.ini.
        SetInstallPath(dir.Path());
    }
    void TearDown() override {
        // Runs after a test that broke off at an ASSERT too. The result is ignored, as the test
        // may have uninstalled the service itself.
        RunProgram({kCtl, "service", "uninstall"});
        ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenlow");
    }
    void Configure(const std::string& serviceSection, const std::string& deviceFile = {}) {
        korvane::test::WriteFileText(dir.File("config.ini"), "[service]\r\n" + serviceSection);
        // Without a text no device.ini is made.
        if (!deviceFile.empty()) korvane::test::WriteFileText(dir.File("device.ini"), deviceFile);
    }
    void Install() {
        const auto install =
            RunProgram({kCtl, "service", "install", "--trace", Backslashed(trace)});
        // A failure here leaves Install only; the test goes on and fails at its next step.
        ASSERT_EQ(install.ExitCode(), 0) << install.err;
    }
    bool TraceHas(const std::string& text) const {
        // The file is read afresh on every call, so WaitUntil sees lines the running service adds.
        return ReadFileText(trace).find(text) != std::string::npos;
    }
    std::string Status() const { return RunProgram({kCtl, "service", "status"}).out; }

    korvane::test::CTempDir dir;
    std::string trace;
};

TEST_F(InstalledService, InstallStartStatusStopInOrderAndUninstall) {
    Configure("udpport=5999\r\nnetIds=none\r\n");
    Install();
    // Installing does not start the service, though it is set to start by itself with the system.
    EXPECT_THAT(Status(), HasSubstr("QuenlowService: stopped\r\nstart: automatic\r\n"));
    EXPECT_THAT(Status(), HasSubstr("service run --trace"));
    DWORD types = 0;
    DWORD size = sizeof types;
    EXPECT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, kEventSource, L"TypesSupported", RRF_RT_REG_DWORD,
                             nullptr, &types, &size),
              ERROR_SUCCESS);
    // The bits of the three event types: 1 for errors, 2 for warnings, 4 for information, 7
    // together.
    EXPECT_EQ(types, 7U) << "errors, warnings and information";
    EXPECT_THAT(ValueText(kEventSource, L"EventMessageFile"), HasSubstr("korvanectl.exe"));

    // Started through the system's own net command, so the service must get along with a start
    // that korvanectl did not ask for.
    const auto start = RunProgram({"net", "start", "QuenlowService"});
    EXPECT_EQ(start.ExitCode(), 0) << start.out << start.err;
    // The trace line may come after the start command has returned, hence the wait.
    EXPECT_TRUE(korvane::test::WaitUntil([&] { return TraceHas("HandleDetect"); }))
        << ReadFileText(trace);
    EXPECT_THAT(Status(), HasSubstr("QuenlowService: running"));
    // Starting a running service is no failure.
    EXPECT_EQ(RunProgram({kCtl, "service", "start"}).ExitCode(), 0) << "running already";

    const auto stop = RunProgram({kCtl, "service", "stop"});
    EXPECT_EQ(stop.ExitCode(), 0) << stop.err;
    EXPECT_EQ(stop.out, "QuenlowService stopped\r\n");
    // Read without a wait: the stop command may not return before the service has traced its end.
    EXPECT_TRUE(TraceHas("QuenlowService: service stopped\n")) << ReadFileText(trace);
    EXPECT_THAT(Status(), HasSubstr("QuenlowService: stopped"));

    const auto uninstall = RunProgram({kCtl, "service", "uninstall"});
    EXPECT_EQ(uninstall.ExitCode(), 0) << uninstall.err;
    const auto gone = RunProgram({kCtl, "service", "status"});
    EXPECT_EQ(gone.ExitCode(), 1);
    EXPECT_THAT(gone.err, HasSubstr("korvanectl: service status: QuenlowService did not open"));
    // Uninstalling takes the event source's key along with the service.
    EXPECT_FALSE(KeyExists(kEventSource));
}

TEST_F(InstalledService, AFailedStartSaysWhyAndSetsTheExitCode) {
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quenlow");
    // Installing works without the responder's key; its absence shows only when the service
    // starts.
    Install();
    const auto start = RunProgram({kCtl, "service", "start"});
    // The command's exit code; the texts below carry the service's own, which the manager still
    // gives after the process has ended.
    EXPECT_EQ(start.ExitCode(), 1);
    EXPECT_THAT(start.err, HasSubstr("QuenlowService is stopped (exit code 1"));
    EXPECT_THAT(ReadFileText(trace),
                HasSubstr("korvanectl: the responder did not start (Init Regedit Entry Failure)"));
    EXPECT_THAT(Status(), HasSubstr("last exit code: 1"));
}

TEST_F(InstalledService, RunOutsideTheManagerSaysHowToStartIt) {
    // Run as an ordinary process, without an installed service; it must end by itself instead of
    // waiting for a manager.
    const auto run = RunProgram({kCtl, "service", "run"});
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_THAT(run.err, HasSubstr("not started by the service control manager"));
}

// Idle, the responder ends within a pass; during the start's re-application of the stored
// settings (an 8 s pause after the address) the pause is cut short, within the wait hint.
TEST_F(InstalledService, StopEndsAtOnceWhenIdleAndWithinTheWaitHintDuringAPause) {
    const char* adapter = std::getenv("KORVANE_WINE_ADAPTER");
    // The device file has to name an adapter that exists, and only the environment can tell which.
    if (adapter == nullptr) GTEST_SKIP() << "no adapter of the namespace seeded";
    struct Case {
        const char* name;
        bool reapplies;
        std::chrono::milliseconds most;
    };
    const Case cases[] = {{"idle", false, std::chrono::milliseconds(1500)},
                          {"during a pause", true, kStopWaitHint}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A "HandleDetect" left by the case before would end the wait below at once, before this
        // service is up.
        std::remove(trace.c_str());
        const std::string device =
            std::string("[Device 0]\r\nDeviceName=") + adapter +
            "\r\nIP=10.66.0.1\r\nSubNetMask=255.255.255.0\r\nGateway=0.0.0.0\r\nDNS=10.66.0.53;\r\n"
            "Status=0\r\n";
        // Both cases get the same device file; netIds decides. With "none" nothing is re-applied,
        // with the adapter's name the stored address is set and the pause follows.
        Configure(std::string("udpport=5999\r\nnetIds=") + (c.reapplies ? adapter : "none") +
                      "\r\nnetSetInf=" + Backslashed(dir.File("device.ini")) + "\r\n",
                  device);
        Install();
        ASSERT_EQ(RunProgram({kCtl, "service", "start"}).ExitCode(), 0);
        ASSERT_TRUE(korvane::test::WaitUntil([&] { return TraceHas("HandleDetect"); }))
            << ReadFileText(trace);
        const auto detected = Clock::now();
        const auto asked = Clock::now();
        // The time measured includes starting korvanectl and its wait for the service to end, not
        // just the responder's part.
        const auto stop = RunProgram({kCtl, "service", "stop"});
        const auto took = Clock::now() - asked;
        EXPECT_EQ(stop.ExitCode(), 0) << stop.err;
        EXPECT_LT(took, c.most);
        if (c.reapplies) {
            // A pause sat out in full would take this to about 8 s or more.
            EXPECT_LT(Clock::now() - detected, std::chrono::seconds(8))
                << "the address pause was waited out";
        }
        EXPECT_TRUE(TraceHas("QuenlowService: service stopped\n")) << ReadFileText(trace);
        // Uninstalled inside the loop, since TearDown comes once, after the last case, and the
        // next one installs anew.
        ASSERT_EQ(RunProgram({kCtl, "service", "uninstall"}).ExitCode(), 0);
    }
}

}  // namespace

namespace {

// What the Event Viewer does with an entry of QuenlowService (identifier 0, one insertion
// string): the message table of the program that EventMessageFile names turns it into the
// traced text, Chinese texts too.
TEST(EventSource, TheMessageTableShowsEachEventAsItsText) {
    const std::u16string program = korvane::Utf8ToUtf16(kCtl);
    // Loaded as data: the message table can be read while no code of the program runs.
    HMODULE module = ::LoadLibraryExW(reinterpret_cast<const wchar_t*>(program.c_str()), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    for (const char* text : {"HandleDetect", "无法通信端口", "the responder did not start (x)"}) {
        const std::u16string wide = korvane::Utf8ToUtf16(text);
        // With FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is an array of pointer-sized
        // values, hence the cast to va_list* below. wide must live until the call is done.
        DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(wide.c_str())};
        wchar_t shown[256] = {};
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module, 0, 0, shown,
            static_cast<DWORD>(std::size(shown)), reinterpret_cast<va_list*>(arguments));
        ASSERT_GT(length, 0U) << "no message 0: " << ::GetLastError();
        // Equal to the last character, so the message is the insertion string alone, with no line
        // end after it.
        EXPECT_EQ(korvane::Utf16ToUtf8(reinterpret_cast<const char16_t*>(shown)), text);
    }
    ::FreeLibrary(module);
}

}  // namespace
