// SPDX-License-Identifier: MIT
#include "platform/win32/network_shell.h"
#include "platform/win32/connection_name.h"
#include "platform/win32/netsh_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "tests/support/device_fakes.h"
#include "tests/support/env_scope.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace korvane::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes the place of the real program start: it notes each line and answers with a chosen result.
// The runner keeps a pointer to this object, so the recorder must stay where it is and outlive the
// shell that uses it.
struct Recorder {
    std::vector<std::string> lines;
    unsigned result = 33;  // what WinExec gives once the program started
    CNetshNetworkShell::Runner Runner() {
        return [this](const std::string& line) {
            lines.push_back(line);
            // Read at each call, not when the runner is made, so a test may also change the result
            // afterwards.
            return result;
        };
    }
};

// The three changes go through one shell, and the recorder shows that each gives exactly one line,
// in the order of the calls. The empty last field of the address leaves no trace on the line.
TEST(NetshNetworkShell, EachChangeIsItsCommandLineCharacterForCharacter) {
    Recorder recorder;
    test::CFakeRegistry registry;
    CNetshNetworkShell shell(registry, recorder.Runner());
    EXPECT_TRUE(
        shell.SetStaticAddress("Local Area Connection", {"10.2.0.5", "255.255.0.0", "10.2.0.1", ""})
            .done());
    EXPECT_TRUE(shell.SetPrimaryDns("Local Area Connection", "10.2.0.53").done());
    EXPECT_TRUE(shell.AddDns("Local Area Connection", "8.8.8.8", 2).done());
    EXPECT_THAT(
        recorder.lines,
        ElementsAre("netsh -c interface ip set address \"Local Area Connection\" static 10.2.0.5 "
                    "255.255.0.0 10.2.0.1 1",
                    "netsh interface ip set dns name=\"Local Area Connection\" source=static "
                    "addr=10.2.0.53 register=PRIMARY",
                    "netsh interface ip add dns name=\"Local Area Connection\" addr=8.8.8.8 "
                    "index=2"));
}

TEST(NetshNetworkShell, ANameOrAddressThatCannotStandOnTheLineRunsNothing) {
    struct Case {
        std::string name;
        std::string ip;
    };
    const Case cases[] = {
        {"Local\" & calc", "10.2.0.5"},  // would end the quotes
        {"\"", "10.2.0.5"},
        {"", "10.2.0.5"},
        {"eth\r\n0", "10.2.0.5"},
        {"Local Area Connection", "10.2.0.5 & calc"},
        {"Local Area Connection", "10.2.0.256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "|" + c.ip);
        Recorder recorder;
        test::CFakeRegistry registry;
        CNetshNetworkShell shell(registry, recorder.Runner());
        // Mask and gateway are valid here, so they can't be the cause of the refusal.
        const Outcome address = shell.SetStaticAddress(c.name, {c.ip, "255.0.0.0", "10.0.0.1", ""});
        EXPECT_FALSE(address.done());
        EXPECT_FALSE(address.reason().empty());
        EXPECT_FALSE(shell.SetPrimaryDns(c.name, c.ip).done());
        EXPECT_FALSE(shell.AddDns(c.name, c.ip, 2).done());
        // The recorder would have answered 33, a success, so the failures above must come from a
        // check made before the runner is called.
        EXPECT_THAT(recorder.lines, IsEmpty());
    }
}

TEST(NetshNetworkShell, AProgramThatDidNotStartIsAFailure) {
    // WinExec reports success with a value above 31, so 31 is the highest one that still has to
    // count as a failure.
    for (const unsigned result : {0U, 2U, 3U, 11U, 31U}) {
        SCOPED_TRACE(result);
        Recorder recorder;
        test::CFakeRegistry registry;
        recorder.result = result;
        CNetshNetworkShell shell(registry, recorder.Runner());
        const Outcome outcome = shell.SetPrimaryDns("eth0", "10.0.0.1");
        EXPECT_FALSE(outcome.done());
        // The number itself must appear in the reason, so that different causes of a failed start
        // can be told apart.
        EXPECT_NE(outcome.reason().find(std::to_string(result)), std::string::npos)
            << outcome.reason();
        // One line only: a start that failed is not tried again.
        EXPECT_EQ(recorder.lines.size(), 1U);
    }
}

// This prefix's own system folder holds the recording netsh.exe (built beside this test) in
// place of the system's, for one test; the system's is put back afterwards.
class SystemNetsh {
public:
    // Saves the system's netsh.exe before anything can touch it. The file operations throw on
    // failure, so without a backup no object comes into being and no test goes on to replace or
    // remove the file.
    SystemNetsh() {
        wchar_t folder[MAX_PATH];
        // The returned length leaves out the terminator, so the path is built from exactly the
        // characters written.
        const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
        system = std::filesystem::path(std::wstring(folder, length)) / L"netsh.exe";
        saved = std::filesystem::path(dir.Path()) / "system-netsh.exe";
        std::filesystem::copy_file(system, saved);
        wchar_t self[MAX_PATH];
        // The recorder is looked up beside the running test program, not in the current folder,
        // which one of the tests changes.
        const DWORD got = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        recorder = std::filesystem::path(std::wstring(self, got)).parent_path() / L"netsh.exe";
    }
    // Overwriting covers both states a test can leave, the file replaced or removed. The error
    // code overload keeps a failed copy from throwing out of the destructor.
    ~SystemNetsh() {
        std::error_code ignored;
        std::filesystem::copy_file(saved, system, std::filesystem::copy_options::overwrite_existing,
                                   ignored);
    }
    // A copy would put the file back a second time, at the end of its own life, perhaps in the
    // middle of another's test.
    SystemNetsh(const SystemNetsh&) = delete;
    SystemNetsh& operator=(const SystemNetsh&) = delete;
    void PutRecorder() {
        std::filesystem::copy_file(recorder, system,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void Remove() { std::filesystem::remove(system); }
    const std::filesystem::path& Recorder() const { return recorder; }

private:
    // Holds the backup. Members are destroyed only after the destructor's body has run, so the
    // saved file is still there when it is copied back.
    test::CTempDir dir;
    std::filesystem::path system, saved, recorder;
};

// The real start runs the system folder's netsh.exe, hidden, line after line.
void SystemFoldersNetshRunsTheLinesInOrder() {
    // Declared first so that it is destroyed last. An assertion that fails below returns from this
    // function early, and the system's file is put back on that way too.
    SystemNetsh netsh;
    netsh.PutRecorder();
    test::CTempDir dir;
    const std::string log = dir.File("netsh.log");
    // Set before the first start, because a new process gets its environment when it is created.
    test::CEnvScope logVariable("KORVANE_NETSH_LOG", log.c_str());
    test::CFakeRegistry registry;
    // Without a runner argument the shell uses its real start, unlike in the tests with a
    // recorder.
    CNetshNetworkShell shell(registry);
    ASSERT_TRUE(shell.CheckReady().done());
    const std::string name = "Ethernet 2";
    ASSERT_TRUE(shell.SetStaticAddress(name, {"10.66.0.9", "255.255.255.0", "0.0.0.0", ""}).done());
    // Started and not waited for: the next starts only once this one has written its line.
    ASSERT_TRUE(test::WaitUntil([&] { return !test::ReadFileText(log).empty(); }));
    ASSERT_TRUE(shell.SetPrimaryDns(name, "10.66.0.53").done());
    // Each wait looks for a word that only the line just started contains: PRIMARY stands in the
    // second line and index=2 in the third. The earlier lines can't end the wait too soon.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return test::ReadFileText(log).find("PRIMARY") != std::string::npos; }));
    ASSERT_TRUE(shell.AddDns(name, "10.66.0.54", 2).done());
    ASSERT_TRUE(test::WaitUntil(
        [&] { return test::ReadFileText(log).find("index=2") != std::string::npos; }));
    // Comparing the whole log proves the order and also that no line was written twice.
    EXPECT_EQ(test::ReadFileText(log),
              "netsh -c interface ip set address \"Ethernet 2\" static 10.66.0.9 255.255.255.0 "
              "0.0.0.0 1\n"
              "netsh interface ip set dns name=\"Ethernet 2\" source=static addr=10.66.0.53 "
              "register=PRIMARY\n"
              "netsh interface ip add dns name=\"Ethernet 2\" addr=10.66.0.54 index=2\n");
}

// A netsh.exe beside the program and one in the current folder, where a bare name is looked
// for first, never run: without the system's, nothing runs and the shell is not ready.
void NetshBesideTheProgramOrInTheCurrentFolderNeverRuns() {
    SystemNetsh netsh;
    netsh.Remove();
    test::CTempDir dir;
    // The copy is the recorder itself, so if it were run by mistake it would leave a line in the
    // log.
    std::filesystem::copy_file(netsh.Recorder(), std::filesystem::path(dir.Path()) / "netsh.exe");
    // The current folder belongs to the whole process, so it is kept here to be put back for the
    // tests that follow.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const std::string log = dir.File("netsh.log");
    test::CEnvScope logVariable("KORVANE_NETSH_LOG", log.c_str());
    test::CFakeRegistry registry;
    CNetshNetworkShell shell(registry);
    const Outcome ready = shell.CheckReady();
    // Called although the shell is not ready: the change itself has to fail as well, and not rely
    // on the caller having asked first.
    const Outcome ran =
        shell.SetStaticAddress("Ethernet 2", {"10.66.0.9", "255.255.255.0", "0.0.0.0", ""});
    // Put back before the checks, and before dir goes out of scope, because Windows does not
    // remove a folder that is a process's current one.
    std::filesystem::current_path(before);
    EXPECT_FALSE(ready.done());
    EXPECT_EQ(ready.reason(), "netsh.exe not found in the system folder");
    EXPECT_FALSE(ran.done());
    // The 2 is the system's code for a file that was not found, passed on in the reason.
    EXPECT_EQ(ran.reason(), "netsh did not start (2)");
    EXPECT_EQ(test::ReadFileText(log), "");
}

// Wine runs its own netsh for the system folder's path unless its overrides say to load the
// file there; a Windows host needs nothing of this.
class NativeNetshUnderWine {
public:
    // Opens the key, or creates it if the prefix has none yet, with no more access than setting a
    // value needs. The handle stays open for the destructor.
    NativeNetshUnderWine() {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\DllOverrides", 0, nullptr, 0,
                          KEY_SET_VALUE, nullptr, &key, nullptr);
        // An array and not a pointer, so sizeof gives the bytes of the text with its terminator,
        // as REG_SZ wants: 7 characters of 2 bytes are 14.
        static constexpr wchar_t kNative[] = L"native";
        ::RegSetValueExW(key, L"netsh.exe", 0, REG_SZ, reinterpret_cast<const BYTE*>(kNative),
                         sizeof kNative);
    }
    // Removes only the one value, so other overrides under the key stay. This has to come before
    // the key is closed.
    ~NativeNetshUnderWine() {
        ::RegDeleteValueW(key, L"netsh.exe");
        ::RegCloseKey(key);
    }
    // The object owns an open key, and a copy would close the same handle twice.
    NativeNetshUnderWine(const NativeNetshUnderWine&) = delete;
    NativeNetshUnderWine& operator=(const NativeNetshUnderWine&) = delete;

private:
    HKEY key = nullptr;
};

// One test for both: they take turns with the one system folder of the suite's prefix.
TEST(NetshNetworkShell, OnlyTheSystemFoldersNetshRuns) {
    // Must be in place before the first start and last through both parts, so it stands outside
    // their scopes.
    const NativeNetshUnderWine native;
    {
        SCOPED_TRACE("the system folder's");
        SystemFoldersNetshRunsTheLinesInOrder();
    }
    {
        SCOPED_TRACE("one beside the program or in the current folder");
        // Runs even when an assertion failed in the part above, since that only ends the helper
        // function. The system folder's file has been put back by then, so this part makes its own
        // backup of the right one.
        NetshBesideTheProgramOrInTheCurrentFolderNeverRuns();
    }
}

TEST(NetshCommandsTest, LinesAreTheShellsOwnCharacterForCharacter) {
    EXPECT_EQ(BuildNetshAddressCommand("Local Area Connection", "192.168.1.20", "255.255.255.0",
                                       "192.168.1.1"),
              "netsh -c interface ip set address \"Local Area Connection\" static 192.168.1.20 "
              "255.255.255.0 192.168.1.1 1");
    EXPECT_EQ(BuildNetshPrimaryDnsCommand("Local Area Connection", "192.168.1.53"),
              "netsh interface ip set dns name=\"Local Area Connection\" source=static "
              "addr=192.168.1.53 register=PRIMARY");
    // A name outside ASCII goes onto the line byte for byte, in the encoding it was passed in.
    EXPECT_EQ(BuildNetshAddDnsCommand("以太网", "8.8.8.8", 2),
              "netsh interface ip add dns name=\"以太网\" addr=8.8.8.8 index=2");
}

// The connection name is the registry's, read through the shell.
TEST(NetshNetworkShell, TheConnectionNameComesFromTheAdaptersConnectionKey) {
    test::CFakeRegistry registry;
    registry.SetValue(ConnectionKeyPath(u"{GUID-1}"), u"Name", u"Ethernet 2");
    CNetshNetworkShell shell(registry);
    const auto name = shell.ConnectionName("{GUID-1}");
    ASSERT_TRUE(name) << name.reason();
    EXPECT_EQ(name.value(), "Ethernet 2");
    // An id without a key gives a reason that names the id, the same text that ReadConnectionName
    // gives.
    EXPECT_EQ(shell.ConnectionName("{GUID-2}").reason(), "no network connection for {GUID-2}");
}

}  // namespace
}  // namespace korvane::platform
