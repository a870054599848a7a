// SPDX-License-Identifier: MIT
// device init and device show against the system's registry and drives, under Wine in the
// suite's own prefix (its registry and its drives C: and D: are the run's own).
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "cli/command_context.h"
#include "cli/device_init_command.h"
#include "cli/device_show_command.h"
#include "platform/file_store.h"
#include "platform/win32/file_store.h"
#include "platform/win32/profile_files.h"
#include "platform/win32/registry.h"
#include "tests/support/device_fakes.h"
#include "tests/support/process.h"

namespace korvane {
namespace {

using test::DrainStream;
using test::ReadFileText;
using test::WriteFileText;

// The u"" spellings in the fake registry calls and the text in kValueName repeat this key, so a
// change here has to be made there too.
constexpr wchar_t kKey[] = L"SOFTWARE\\Quenlow";
// The order counts: init's report is compared line by line in this order, and the loops that start
// at index 1 rely on config.ini being first and the rest lying on D:.
const std::vector<std::string> kLayoutFiles = {"C:\\korvane\\config.ini", "D:\\encoder\\NetSet.ini",
                                               "D:\\encoder\\Encoder.cfg",
                                               "D:\\encoder\\EncoderD.cfg"};

// Without one of these flags the view opened would follow the bitness of the test program.
// Whatever is not Bits64 counts as the 32-bit view.
REGSAM Flag(platform::RegistryView view) {
    return view == platform::RegistryView::Bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

// Copies code unit by code unit, which is enough because wchar_t holds a UTF-16 unit on Windows.
std::wstring Wide(const std::string& text) {
    const std::u16string units = Utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

// A folder counts as existing too, and a path whose attributes cannot be read for some other
// reason counts as absent.
bool Exists(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Written as other software would, with the view's flag.
void SetInstallPath(platform::RegistryView view, const std::string& value) {
    HKEY key = nullptr;
    // Opens the key if it is already there. The assertion returns from this helper only: a failure
    // is recorded, but the calling test goes on.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                                KEY_ALL_ACCESS | Flag(view), nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring data = Wide(value);
    ASSERT_EQ(::RegSetValueExW(key, L"installPath", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

// Reads one view directly, past the code under test. A missing key and a missing value both come
// back as nullopt, so a test that must tell them apart needs the device report.
std::optional<std::string> InstallPath(platform::RegistryView view) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ | Flag(view), &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    wchar_t data[300] = {};
    // One element is held back from the call: 598 of the 600 bytes are offered, so the zeroed last
    // one ends the string even if the stored data has no null. A longer value fails the query and
    // reads as nullopt.
    DWORD bytes = sizeof data - sizeof(wchar_t);
    const LSTATUS status = ::RegQueryValueExW(key, L"installPath", nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(data), &bytes);
    ::RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    const std::wstring text(data);
    return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// The responder's key in both views and the layout's files, gone before and after each test.
class CleanDevice {
public:
    // Cleaning on entry covers what an interrupted earlier run left; cleaning on exit keeps this
    // test's state from the next one.
    CleanDevice() { Clean(); }
    ~CleanDevice() { Clean(); }
    CleanDevice(const CleanDevice&) = delete;
    CleanDevice& operator=(const CleanDevice&) = delete;

private:
    // Results are ignored, since a key or file that is not there is the usual case.
    static void Clean() {
        for (const auto view : {platform::RegistryView::Bits64, platform::RegistryView::Bits32}) {
            ::RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, Flag(view), 0);
        }
        // Files go before their folders because RemoveDirectoryW takes only an empty folder. A
        // temporary file left behind would keep the folder alive, so those are deleted as well.
        for (const std::string& file : kLayoutFiles) {
            ::DeleteFileW(Wide(file).c_str());
            ::DeleteFileW(Wide(platform::TemporaryPathFor(file)).c_str());
        }
        ::RemoveDirectoryW(L"C:\\korvane");
        ::RemoveDirectoryW(L"D:\\encoder");
    }
};

// A host with one adapter eth1 (10.20.0.7/24) beside eth0 without an address; its registry and
// files the system's, or a fake registry instead.
class DeviceWorld {
public:
    DeviceWorld() { test::SeedDeviceAdapters(adapters); }
    // Only the registry can be swapped here. Profiles and files stay the system's, so a test with
    // a fake registry can still look for stray files on the real drives.
    cli::DeviceServices Services(platform::IRegistry& registry) {
        return {registry, profiles, adapters, shell, files, {}};
    }
    cli::DeviceServices Services() { return Services(system); }
    int Init(bool force = false) { return cli::RunDeviceInit(Services(), "eth1", force, out, err); }

    // Declared first, so it cleans before the other members are built and again after they are
    // destroyed.
    CleanDevice clean;
    platform::CWin32Registry system;
    platform::CWin32ProfileFiles profiles;
    platform::CWin32FileStore files;
    test::CFakeAdapterTable adapters;
    // Has to stand before shell, whose initializer uses it.
    test::Timeline timeline;
    test::CFakeNetworkShell shell{timeline};
    std::FILE* out = test::CaptureStream();
    std::FILE* err = test::CaptureStream();
};

// How the command's messages name the value; the tests append the view in brackets themselves.
const std::string kValueName = "installPath of HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow";

TEST(DeviceCommandWin32Test, InitWritesTheRegistryValueAndFilesThatShowReadsBack) {
    DeviceWorld world;
    ASSERT_EQ(world.Init(), cli::kExitOk) << DrainStream(world.err);
    // The registry value is reported first, then the files in layout order; the whole output is
    // compared, so an extra line fails too.
    std::string wrote = "wrote " + kValueName + " (64-bit view)\n";
    for (const std::string& file : kLayoutFiles) wrote += "wrote " + file + "\n";
    EXPECT_EQ(DrainStream(world.out), wrote);
    // The trailing backslash is part of the value: the configuration's path is this text with
    // config.ini put straight after it.
    EXPECT_EQ(InstallPath(platform::RegistryView::Bits64), "C:\\korvane\\");
    EXPECT_EQ(InstallPath(platform::RegistryView::Bits32), std::nullopt)
        << "a 64-bit system's 32-bit view is left as it was";
    EXPECT_EQ(ReadFileText("D:\\encoder\\Encoder.cfg"), "[Golbal]\nServerIP=10.20.0.7\n");
    // A finished write may leave nothing under its temporary name.
    for (const std::string& file : kLayoutFiles) {
        EXPECT_FALSE(Exists(platform::TemporaryPathFor(file))) << file;
    }

    const cli::DeviceReport report = cli::InspectDevice(world.Services());
    // front() on an empty list would be undefined, but the streamed part is evaluated only when
    // the expectation fails, which means there is a problem to show.
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_EQ(report.installPath, "C:\\korvane\\");
    EXPECT_EQ(report.registryView, "64-bit view");
    EXPECT_EQ(report.config.hostPath, "C:\\korvane\\config.ini");
    EXPECT_EQ(report.section, "Device 0");
    // Stops here if no adapter was found, since the name checked next would then mean nothing.
    ASSERT_TRUE(report.adapterFound);
    EXPECT_EQ(report.adapter.name, "eth1");
    EXPECT_EQ(cli::RunDeviceShow(world.Services(), false, world.out), cli::kExitOk);
    const std::string shown = DrainStream(world.out);
    EXPECT_NE(shown.find("C:\\korvane\\ (from the 64-bit view)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("ready: the responder would answer"), std::string::npos) << shown;
}

// Software that writes the value may be 32-bit: where the 64-bit view lacks it, the 32-bit
// view's is the one the responder and show use; where both hold one, the 64-bit view's.
TEST(DeviceCommandWin32Test, TheValueOfThe32BitViewCountsWhereThe64BitViewHasNone) {
    // in64 and in32 are seeded into the views, nullopt leaving a view without the key; installPath
    // and view are what must be found.
    struct Case {
        std::string name;
        std::optional<std::string> in64;
        std::optional<std::string> in32;
        std::string installPath;
        std::string view;
    };
    const Case cases[] = {
        {"32-bit view only", std::nullopt, "C:\\from32\\", "C:\\from32\\", "32-bit view"},
        {"both views", "C:\\from64\\", "C:\\from32\\", "C:\\from64\\", "64-bit view"},
        {"64-bit view only", "C:\\from64\\", std::nullopt, "C:\\from64\\", "64-bit view"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case wipes both views, so a value seeded by the previous case
        // cannot decide this one.
        DeviceWorld world;
        if (c.in64) SetInstallPath(platform::RegistryView::Bits64, *c.in64);
        if (c.in32) SetInstallPath(platform::RegistryView::Bits32, *c.in32);
        // The location is looked up through CDeviceFiles here and through InspectDevice below;
        // both have to choose the same view.
        CDeviceFiles files(world.profiles, world.system);
        const Result<ConfigLocation> location = files.LocateConfig();
        ASSERT_TRUE(location) << location.reason();
        // Tells a path read from the registry from the built-in default.
        EXPECT_TRUE(location->installPathRead);
        EXPECT_EQ(Utf16ToUtf8(location->configFile), c.installPath + "config.ini");
        const cli::DeviceReport report = cli::InspectDevice(world.Services());
        EXPECT_EQ(report.installPath, c.installPath);
        EXPECT_EQ(report.registryView, c.view);
        EXPECT_EQ(report.config.hostPath, c.installPath + "config.ini");
        // The exit code is not checked: this test creates no config.ini in these folders, and only
        // the view named in the JSON matters.
        cli::RunDeviceShow(world.Services(), true, world.out);
        const std::string json = DrainStream(world.out);
        EXPECT_NE(json.find("\"view\": \"" + c.view + "\""), std::string::npos) << json;
    }
    // A key in the 32-bit view without the value: the default, and the view that opened named.
    DeviceWorld world;
    // The last case's world is gone by now and this one has cleaned again, so the bare key is all
    // there is.
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0,
                                KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
    const cli::DeviceReport report = cli::InspectDevice(world.Services());
    // The two flags part the cases: the key was found and opened, yet the path reported is the
    // default and not a stored value.
    EXPECT_TRUE(report.keyOpened);
    EXPECT_FALSE(report.installPathRead);
    EXPECT_EQ(report.installPath, "c:\\");
    EXPECT_EQ(report.registryView, "32-bit view");
}

// A value of other software, in either view, is what the responder uses: init keeps its hands
// off it unless forced, as off a file with other contents. --force sets the 64-bit view's,
// which is then the one in force, and leaves the 32-bit view's alone.
TEST(DeviceCommandWin32Test, InitRefusesAValueOrFileWithOtherContentsUnlessForced) {
    struct Case {
        std::string name;
        // A function, not a value, because the seeding has to wait until the case's world has been
        // built.
        std::function<void()> seed;
        std::string refusal;
    };
    const Case cases[] = {
        {"64-bit value", [] { SetInstallPath(platform::RegistryView::Bits64, "E:\\other\\"); },
         kValueName + " (64-bit view) exists (--force replaces it)"},
        {"32-bit value", [] { SetInstallPath(platform::RegistryView::Bits32, "E:\\other\\"); },
         kValueName + " (32-bit view) exists (--force replaces it)"},
        {"config.ini",
         [] {
             ::CreateDirectoryW(L"C:\\korvane", nullptr);
             // Contents that differ from what init would write are what makes it refuse; a file
             // that matched would be kept.
             WriteFileText("C:\\korvane\\config.ini", "[service]\nnetIds=eth0\n");
         },
         "C:\\korvane\\config.ini exists (--force replaces it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceWorld world;
        // Must follow the construction of world, whose cleaning would otherwise remove the seed.
        c.seed();
        // Both views are remembered before init runs: the 64-bit one must survive the refusal, the
        // 32-bit one the forced run as well.
        const auto in32 = InstallPath(platform::RegistryView::Bits32);
        const auto in64 = InstallPath(platform::RegistryView::Bits64);
        EXPECT_EQ(world.Init(), cli::kExitFailure);
        EXPECT_EQ(DrainStream(world.err),
                  "korvanectl: " + c.refusal + "\nkorvanectl: nothing written\n");
        EXPECT_EQ(InstallPath(platform::RegistryView::Bits64), in64);
        // Seeding never touches D:, so this file could only come from an init that started writing
        // before it refused.
        EXPECT_FALSE(Exists("D:\\encoder\\NetSet.ini"));

        // Same world and same seed, so force is the only thing that differs from the refused run.
        ASSERT_EQ(world.Init(true), cli::kExitOk) << DrainStream(world.err);
        EXPECT_EQ(InstallPath(platform::RegistryView::Bits64), "C:\\korvane\\");
        EXPECT_EQ(InstallPath(platform::RegistryView::Bits32), in32);
        EXPECT_TRUE(cli::InspectDevice(world.Services()).problems.empty());
    }
}

// A run killed after the value and some files is completed without --force; what the killed
// write left goes.
TEST(DeviceCommandWin32Test, ARunKilledPartWayIsCompletedWithoutForce) {
    DeviceWorld world;
    ASSERT_EQ(world.Init(), cli::kExitOk) << DrainStream(world.err);
    // Taken before the deletion, as the reference for the file that the second run has to restore.
    const std::string netSet = ReadFileText("D:\\encoder\\NetSet.ini");
    // Starts at 1 so that the registry value and config.ini remain, the state of a run stopped
    // just after them.
    for (std::size_t i = 1; i < kLayoutFiles.size(); ++i) {
        ::DeleteFileW(Wide(kLayoutFiles[i]).c_str());
    }
    // The first nine bytes under the temporary name stand for a write cut off before it was
    // complete.
    WriteFileText(platform::TemporaryPathFor("D:\\encoder\\NetSet.ini"), netSet.substr(0, 9));

    // A stream of its own keeps the first run's lines out of the comparison below.
    std::FILE* const rerun = test::CaptureStream();
    ASSERT_EQ(cli::RunDeviceInit(world.Services(), "eth1", false, rerun, world.err), cli::kExitOk)
        << DrainStream(world.err);
    // What already matches is reported as kept, and only the three files on D: as written.
    std::string expected = "kept " + kValueName + " (64-bit view) (already as init writes it)\n" +
                           "kept C:\\korvane\\config.ini (already as init writes it)\n";
    for (std::size_t i = 1; i < kLayoutFiles.size(); ++i) {
        expected += "wrote " + kLayoutFiles[i] + "\n";
    }
    EXPECT_EQ(DrainStream(rerun), expected);
    EXPECT_EQ(ReadFileText("D:\\encoder\\NetSet.ini"), netSet);
    EXPECT_FALSE(Exists(platform::TemporaryPathFor("D:\\encoder\\NetSet.ini")));
}

// The registry refusing: init writes nothing and says why; show reports the key.
TEST(DeviceCommandWin32Test, ARegistryThatRefusesIsReportedAndNothingIsWritten) {
    struct Case {
        std::string name;
        // Sets the fake's failure text, which the command has to quote after the view in its
        // message.
        std::function<void(test::CFakeRegistry&)> refuse;
        std::string message;
    };
    const Case cases[] = {
        {"key creation", [](test::CFakeRegistry& r) { r.refuseCreate = "Access denied."; },
         "korvanectl: cannot write " + kValueName + " (64-bit view): Access denied.\n"},
        {"value set", [](test::CFakeRegistry& r) { r.refuseSet = "The media is write protected."; },
         "korvanectl: cannot write " + kValueName +
             " (64-bit view): The media is write protected.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceWorld world;
        test::CFakeRegistry registry;
        c.refuse(registry);
        // Called directly because Init() is bound to the system's registry.
        EXPECT_EQ(cli::RunDeviceInit(world.Services(registry), "eth1", false, world.out, world.err),
                  cli::kExitFailure);
        EXPECT_EQ(DrainStream(world.err), c.message);
        EXPECT_EQ(DrainStream(world.out), "");
        // The file store is the real one, so a file written despite the refusal would be found on
        // the drives.
        for (const std::string& file : kLayoutFiles) EXPECT_FALSE(Exists(file)) << file;
        EXPECT_EQ(
            registry.Value(u"SOFTWARE\\Quenlow", u"installPath", platform::RegistryView::Bits64),
            std::nullopt);
        // Keys opened on the way to the failure must have been closed again.
        EXPECT_EQ(registry.OpenKeys(), 0);
    }

    DeviceWorld world;
    test::CFakeRegistry registry;
    // The value is present, so what gets reported is a key that refuses to open, not one that is
    // missing.
    registry.SetValue(u"SOFTWARE\\Quenlow", u"installPath", u"C:\\korvane\\");
    registry.refuseOpen = "Access denied.";
    const cli::DeviceReport report = cli::InspectDevice(world.Services(registry));
    EXPECT_FALSE(report.keyOpened);
    ASSERT_FALSE(report.problems.empty());
    EXPECT_NE(report.problems.back().find("does not open with full access"), std::string::npos)
        << report.problems.back();
    EXPECT_EQ(cli::RunDeviceShow(world.Services(registry), false, world.out), cli::kExitFailure);
}

// The system's file store on a machine that lacks one drive letter.
class CWithoutDrive final : public platform::IFileStore {
public:
    // Takes the letter and colon without a backslash, such as D:. Inside the initializer, drive
    // names the parameter and not the member.
    explicit CWithoutDrive(std::string drive) : drive(std::move(drive)) {}
    platform::FileKind Kind(const std::string& path) override {
        return path == drive + "\\" ? platform::FileKind::Missing : system.Kind(path);
    }
    Outcome CreateFolders(const std::string& folder) override {
        return system.CreateFolders(folder);
    }
    Result<std::string> ReadWholeFile(const std::string& path, std::size_t limit) override {
        return system.ReadWholeFile(path, limit);
    }
    // Writes are passed on even for the drive said to be missing. The prefix does have D:, so a
    // write that init should not attempt would really land and be seen by the test.
    Outcome WriteWholeFile(const std::string& path, std::string_view bytes, bool replace) override {
        return system.WriteWholeFile(path, bytes, replace);
    }
    Outcome RemoveLeftover(const std::string& path) override { return system.RemoveLeftover(path); }

private:
    std::string drive;
    platform::CWin32FileStore system;
};

TEST(DeviceCommandWin32Test, WithoutDriveDInitSaysSoAndWritesNothing) {
    // What the system says of a drive letter that nothing is mapped to.
    platform::CWin32FileStore store;
    // Confirms on the real store that an unmapped letter gives Missing, the answer CWithoutDrive
    // imitates.
    ASSERT_EQ(store.Kind("Q:\\"), platform::FileKind::Missing);
    ASSERT_EQ(store.Kind("D:\\"), platform::FileKind::Other) << "the prefix's drive D: is a folder";

    DeviceWorld world;
    CWithoutDrive withoutD("D:");
    cli::DeviceServices services = world.Services();
    // The world's services with only the file store exchanged; the members are given by position.
    cli::DeviceServices lacking{services.registry, services.profiles, services.adapters,
                                services.shell, withoutD, services.host};
    EXPECT_EQ(cli::RunDeviceInit(lacking, "eth1", false, world.out, world.err), cli::kExitFailure);
    EXPECT_EQ(DrainStream(world.err),
              "korvanectl: this machine has no drive D:, which the device's layout needs: "
              "D:\\encoder\\NetSet.ini, D:\\encoder\\Encoder.cfg, D:\\encoder\\EncoderD.cfg must lie "
              "there, where the device's software reads them; give the machine a drive D: (a "
              "partition or volume with that letter) and run init again\n"
              "korvanectl: nothing written\n");
    EXPECT_EQ(DrainStream(world.out), "");
    // This includes config.ini on C:, a drive that is present: the missing drive has to stop the
    // run before its first write.
    for (const std::string& file : kLayoutFiles) EXPECT_FALSE(Exists(file)) << file;
    EXPECT_EQ(InstallPath(platform::RegistryView::Bits64), std::nullopt);
}

}  // namespace
}  // namespace korvane
