// SPDX-License-Identifier: MIT
// The Win32 profile backend refuses the files that the POSIX one refuses, against the system
// under Wine: its drive D: and C: are the prefix's folders (scripts/wine-prefix), and the links
// are Linux symbolic links, which Wine follows as Windows follows links and junctions.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf.h"
#include "platform/profile_files.h"
#include "platform/win32/profile_files.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace korvane::platform {
namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::wstring Wide(const std::string& text) {
    const std::u16string units = Utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

// Whether the folder lists `path`, also a link whose target is missing.
bool Listed(const std::string& path) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(Wide(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    ::FindClose(search);
    return true;
}

// A Linux program run from the Windows side, as Wine allows; Wine gives no handle to wait on,
// so the caller names what it makes or removes, and the run ends when that is (or is no longer)
// listed.
bool RunLinux(const std::string& commandLine, const std::string& made, bool removes = false) {
    std::wstring line = Wide(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return test::WaitUntil([&] { return Listed(made) != removes; });
}

// `head`, then nothing up to `size` bytes.
bool MakeSparse(const std::string& path, const std::string& head, std::size_t size) {
    const HANDLE file = ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool made = ::WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &written,
                                  nullptr) &&
                      written == head.size() && ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) &&
                      ::SetEndOfFile(file);
    ::CloseHandle(file);
    return made;
}

bool Exists(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A folder on drive D: and one on C: (outside it) of this test's own, with their Linux paths
// for the links; removed with everything in them.
class ProfileFileChecksTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string driveD = Env("KORVANE_WINE_DRIVE_D");
        const std::string prefix = Env("WINEPREFIX");
        ASSERT_FALSE(driveD.empty() || prefix.empty()) << "run through scripts/wine-prefix";
        const std::string name = "korvane-checks-" + std::to_string(::GetCurrentProcessId());
        device = "D:\\" + name;
        deviceLinux = driveD + "/" + name;
        outside = "C:\\" + name;
        outsideLinux = prefix + "/drive_c/" + name;
        ASSERT_TRUE(::CreateDirectoryW(Wide(device).c_str(), nullptr));
        ASSERT_TRUE(::CreateDirectoryW(Wide(outside).c_str(), nullptr));
    }
    void TearDown() override {
        EXPECT_TRUE(RunLinux("Z:\\bin\\rm -rf " + outsideLinux, outside, true));
        EXPECT_TRUE(RunLinux("Z:\\bin\\rm -rf " + deviceLinux, device, true));
    }
    void Put(const std::string& path, const std::string& bytes) {
        test::WriteFileText(path, bytes);
        ASSERT_EQ(test::ReadFileText(path), bytes);
    }
    std::string Read(const std::string& path) {
        char buffer[64] = {};
        profiles.GetPrivateProfileStringA("a", "k", "none", buffer, sizeof buffer, path.c_str());
        return buffer;
    }
    Outcome Readable(const std::string& path) {
        return profiles.Readable(Utf8ToUtf16(path).c_str());
    }

    CWin32ProfileFiles profiles;
    std::string device, deviceLinux, outside, outsideLinux;
};

TEST_F(ProfileFileChecksTest, FilesThatAreNotRegularOrTooLargeAreNeitherReadNorWritten) {
    // Sparse: 70 MB that take no room, and one of exactly the limit.
    const std::string big = device + "\\device.ini";
    ASSERT_TRUE(MakeSparse(big, "[a]\r\nk=big\r\n", 70'000'000));
    const std::string limit = device + "\\limit.ini";
    ASSERT_TRUE(MakeSparse(limit, "[a]\r\nk=at the limit\r\n", kMaxProfileFileBytes));
    ASSERT_TRUE(RunLinux("Z:\\usr\\bin\\mkfifo " + deviceLinux + "/fifo.ini", device + "\\fifo.ini"));
    ASSERT_TRUE(::CreateDirectoryW(Wide(device + "\\dir.ini").c_str(), nullptr));
    struct Case {
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {big, big + ": larger than the 64 MiB that this system reads"},
        {device + "\\fifo.ini", device + "\\fifo.ini: not a regular file"},
        {device + "\\dir.ini", device + "\\dir.ini: not a regular file"},
        {"Z:\\dev\\zero", "Z:\\dev\\zero: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Read(c.file), "none");
        EXPECT_EQ(profiles.GetPrivateProfileIntW(u"a", u"k", 7, Utf8ToUtf16(c.file).c_str()), 7U);
        const Outcome readable = Readable(c.file);
        EXPECT_FALSE(readable);
        EXPECT_EQ(readable.reason(), c.reason);
        EXPECT_FALSE(profiles.WritePrivateProfileStringA("a", "k", "v", c.file.c_str()));
        EXPECT_EQ(profiles.LastWriteFailure(), c.reason);
        EXPECT_FALSE(profiles.WritePrivateProfileStringW(u"a", u"k", u"v",
                                                         Utf8ToUtf16(c.file).c_str()));
        EXPECT_EQ(profiles.LastWriteFailure(), c.reason);
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExW(Wide(big).c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 70'000'000U) << "the refused write left the file as it was";

    // At the limit it is still read, as on Linux.
    EXPECT_EQ(Read(limit), "at the limit");
    EXPECT_TRUE(Readable(limit));
    // A file that is not there: the defaults, and the write creates it.
    EXPECT_EQ(Read(device + "\\none.ini"), "none");
    EXPECT_EQ(Readable(device + "\\none.ini").reason(),
              device + "\\none.ini: No such file or directory");
    EXPECT_TRUE(profiles.WritePrivateProfileStringA("a", "k", "new", (device + "\\none.ini").c_str()));
    EXPECT_EQ(Read(device + "\\none.ini"), "new");
}

// A write to a name on drive D: never lands elsewhere through a link; a link that stays on the
// drive is followed.
TEST_F(ProfileFileChecksTest, WritesNeverLeaveTheirDriveThroughALink) {
    Put(outside + "\\victim.ini", "[a]\r\nk=outside\r\n");
    ASSERT_TRUE(RunLinux("Z:\\bin\\ln -s " + outsideLinux + "/victim.ini " + deviceLinux +
                             "/Encoder.cfg",
                         device + "\\Encoder.cfg"));
    ASSERT_TRUE(
        RunLinux("Z:\\bin\\ln -s " + outsideLinux + " " + deviceLinux + "/away", device + "\\away"));
    // Wine lists no link to nothing: its target is there while the link is made.
    Put(outside + "\\created.ini", "");
    ASSERT_TRUE(RunLinux("Z:\\bin\\ln -s " + outsideLinux + "/created.ini " + deviceLinux +
                             "/New.cfg",
                         device + "\\New.cfg"));
    ASSERT_TRUE(::DeleteFileW(Wide(outside + "\\created.ini").c_str()));
    struct Case {
        std::string file;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {device + "\\Encoder.cfg", device + "\\Encoder.cfg: outside the device's drive"},
        {device + "\\away\\victim.ini", device + "\\away\\victim.ini: outside the device's drive"},
        {device + "\\away\\new.ini", device + "\\away\\new.ini: outside the device's drive"},
        // A link to a file that does not exist yet: nothing is created where it points.
        {device + "\\New.cfg", device + "\\New.cfg: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(profiles.WritePrivateProfileStringA("a", "k", "v", c.file.c_str()));
        EXPECT_EQ(profiles.LastWriteFailure(), c.reason);
        EXPECT_FALSE(profiles.WritePrivateProfileStringW(u"a", u"k", u"v",
                                                         Utf8ToUtf16(c.file).c_str()));
        EXPECT_EQ(profiles.LastWriteFailure(), c.reason);
    }
    EXPECT_EQ(test::ReadFileText(outside + "\\victim.ini"), "[a]\r\nk=outside\r\n");
    EXPECT_FALSE(Exists(outside + "\\created.ini"));
    EXPECT_FALSE(Exists(outside + "\\new.ini"));
    // Reads follow links, as on Linux.
    EXPECT_EQ(Read(device + "\\Encoder.cfg"), "outside");

    Put(device + "\\real.ini", "[a]\r\nk=1\r\n");
    ASSERT_TRUE(RunLinux("Z:\\bin\\ln -s " + deviceLinux + "/real.ini " + deviceLinux + "/In.cfg",
                         device + "\\In.cfg"));
    EXPECT_TRUE(profiles.WritePrivateProfileStringA("a", "k", "2", (device + "\\In.cfg").c_str()))
        << profiles.LastWriteFailure();
    EXPECT_EQ(Read(device + "\\real.ini"), "2");
    // A name outside drive D: is written as named.
    EXPECT_TRUE(profiles.WritePrivateProfileStringA("a", "k", "3", (outside + "\\named.ini").c_str()));
    EXPECT_EQ(Read(outside + "\\named.ini"), "3");
}

}  // namespace
}  // namespace korvane::platform
