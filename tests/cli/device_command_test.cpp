// SPDX-License-Identifier: MIT
#include "cli/device_init_command.h"
#include "cli/device_show_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/display_width.h"
#include "cli/output.h"
#include "cli/search_command.h"
#include "platform/posix/file_store.h"
#include "platform/posix/profile_files.h"
#include "platform/posix/registry_file.h"
#include "tests/support/device_fakes.h"
#include "tests/support/process.h"

namespace korvane {
namespace {

using test::DrainStream;

// The report with each value that went on below its line joined back to it, as the values are
// compared here; every line fits a terminal.
std::string Unwrapped(const std::string& text) {
    // Built line by line: a line either starts a new entry or is added to the entry before it.
    std::string joined;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without a newline is taken to the end of the text, and gets a newline in the
        // result.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // Steps over the newline. After a last line without one this lies past the end, which ends
        // the loop too.
        at = end + 1;
        // Measured before joining, since it is the printed line that has to fit the screen.
        EXPECT_LE(DisplayWidth(line), cli::kScreenColumns) << line;
        // A key is indented by two; what goes on below, by four or more.
        if (!joined.empty() && line.rfind("    ", 0) == 0) {
            // The last character is the newline of the line before. Making it a blank joins the
            // two with one space: "  key a" followed by "      b" becomes "  key a b".
            joined.back() = ' ';
            joined += line.substr(line.find_first_not_of(' ')) + '\n';
        } else {
            joined += line + '\n';
        }
    }
    return joined;
}
using test::ReadFileText;
using test::WriteFileText;

// A host with one adapter eth1 (10.20.0.7/24) beside eth0 without an address, its files below
// a private root.
class DeviceWorld {
public:
    // The adapters of the class comment come from this call. The root starts empty, so a test that
    // wants a layout has to run Init first.
    DeviceWorld() { test::SeedDeviceAdapters(adapters); }
    cli::DeviceServices Services() { return {registry, profiles, adapters, shell, files, host}; }
    // Runs device init as the command would, with its messages in the captured streams, and
    // returns the exit code. Calling it again works on the same root, which is how the tests for
    // --force and for kept files use it.
    int Init(const std::string& name, bool force = false) {
        return cli::RunDeviceInit(Services(), name, force, out, err);
    }
    // Turns a path relative to the root into one on this host, such as d/encoder/NetSet.ini for
    // the device's D:\encoder\NetSet.ini.
    std::string Path(const std::string& relative) const { return root.File(relative); }

    // The order of the members matters, since they are built from top to bottom: the host takes
    // the root's path, the profile files take the host, the registry takes both, and the shell
    // takes the timeline.
    test::CTempDir root;
    platform::HostConfig host{root.Path(), {}};
    platform::CPosixProfileFiles profiles{host};
    platform::CRegistryFile registry{profiles, host};
    platform::CPosixFileStore files;
    test::CFakeAdapterTable adapters;
    test::Timeline timeline;
    test::CFakeNetworkShell shell{timeline};
    std::FILE* out = test::CaptureStream();
    std::FILE* err = test::CaptureStream();
};

// True if `part` occurs in at least one of the texts, so a test can look for one message without
// fixing the others or their order. An empty list gives false.
bool Holds(const std::vector<std::string>& texts, const std::string& part) {
    for (const auto& text : texts) {
        if (text.find(part) != std::string::npos) return true;
    }
    return false;
}

// Init and the check are held against each other: what the first writes, the second must read back
// without a problem, down to the verdict "ready".
TEST(DeviceCommandTest, InitWritesALayoutThatTheCheckFindsComplete) {
    DeviceWorld world;
    ASSERT_EQ(world.Init("eth1"), cli::kExitOk) << DrainStream(world.err);
    // One line for each file, in the order of writing. The tests of interrupted runs below rely on
    // the same order.
    EXPECT_EQ(DrainStream(world.out), "wrote " + world.Path("registry.ini") + "\nwrote " +
                                          world.Path("c/korvane/config.ini") + "\nwrote " +
                                          world.Path("d/encoder/NetSet.ini") + "\nwrote " +
                                          world.Path("d/encoder/Encoder.cfg") + "\nwrote " +
                                          world.Path("d/encoder/EncoderD.cfg") + "\n");
    // Address, mask, gateway and DNS servers are those of the adapter named to Init; several DNS
    // servers share one line, separated by commas.
    EXPECT_EQ(ReadFileText(world.Path("d/encoder/NetSet.ini")),
              "[Device 0]\nDeviceName=eth1\nIP=10.20.0.7\nSubNetMask=255.255.255.0\n"
              "Gateway=10.20.0.1\nDNS=10.20.0.53,10.20.0.54\nStatus=0\n");
    // Compared letter by letter, the section name [Golbal] included: it has to stay as it stands.
    EXPECT_EQ(ReadFileText(world.Path("d/encoder/Encoder.cfg")), "[Golbal]\nServerIP=10.20.0.7\n");

    const cli::DeviceReport report = cli::InspectDevice(world.Services());
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(report.problems.empty()) << report.problems.front();
    EXPECT_TRUE(report.keyOpened);
    EXPECT_EQ(report.installPath, "C:\\korvane\\");
    EXPECT_EQ(report.config.hostPath, world.Path("c/korvane/config.ini"));
    // ASSERT, because the lines below index the list. The order of the values is fixed: udpport is
    // first, and the adapter's name from netIds second.
    ASSERT_EQ(report.values.size(), 7U);
    EXPECT_EQ(report.values[0].name, "udpport");
    EXPECT_EQ(report.values[0].value, "5001");
    EXPECT_FALSE(report.values[0].isDefault);
    EXPECT_EQ(report.values[1].value, "eth1");
    EXPECT_EQ(report.values[4].value, "1");
    EXPECT_EQ(report.section, "Device 0");
    ASSERT_TRUE(report.adapterFound);
    EXPECT_EQ(report.adapter.name, "eth1");
    // Adapter settings are UTF-16 text, hence the u prefix. The MAC is plain hex digits here,
    // while the listings of adapters write it with colons.
    EXPECT_EQ(report.adapter.settings.mac, u"021020304050");
    EXPECT_EQ(report.adapter.settings.dns, u"10.20.0.53,10.20.0.54");
    EXPECT_EQ(cli::RunDeviceShow(world.Services(), false, world.out), cli::kExitOk);
    EXPECT_NE(DrainStream(world.out).find("ready: the responder would answer"), std::string::npos);
}

// Init has to settle which adapter it writes for before it touches the disk. An unknown name gets
// the list of adapters; eth0 is known but has no address to write, so it gets a shorter message.
TEST(DeviceCommandTest, InitRefusesWithoutWritingAnything) {
    struct Case {
        std::string interfaceName;
        std::string message;
    };
    const Case cases[] = {
        {"eth9",
         "korvanectl: no interface eth9; the adapters:\n"
         "  eth0, no MAC, no IPv4 address\n"
         "  eth1, MAC 02:10:20:30:40:50, 10.20.0.7/255.255.255.0\n"},
        // Linux names are the interfaces' own, with their case.
        {"ETH1",
         "korvanectl: no interface ETH1; the adapters:\n"
         "  eth0, no MAC, no IPv4 address\n"
         "  eth1, MAC 02:10:20:30:40:50, 10.20.0.7/255.255.255.0\n"},
        {"eth0", "korvanectl: interface eth0 has no IPv4 address\n"},
    };
    for (const auto& c : cases) {
        DeviceWorld world;
        EXPECT_EQ(world.Init(c.interfaceName), cli::kExitFailure) << c.interfaceName;
        EXPECT_EQ(DrainStream(world.err), c.message);
        // The root must be wholly empty: not even a folder such as d/encoder may have been made.
        EXPECT_TRUE(std::filesystem::is_empty(world.root.Path())) << c.interfaceName;
    }
}

// The steps build on each other in one world: refused because of one foreign file, then forced,
// then forced over a registry with other contents, and last stopped by a folder.
TEST(DeviceCommandTest, InitKeepsExistingFilesUnlessForced) {
    DeviceWorld world;
    std::filesystem::create_directories(world.Path("d/encoder"));
    WriteFileText(world.Path("d/encoder/Encoder.cfg"), "[Golbal]\nServerIP=10.9.9.9\n");
    EXPECT_EQ(world.Init("eth1"), cli::kExitFailure);
    // Just the file in the way is named, followed by the line that says nothing was written.
    EXPECT_EQ(DrainStream(world.err), "korvanectl: " + world.Path("d/encoder/Encoder.cfg") +
                                          " exists (--force replaces it)\n"
                                          "korvanectl: nothing written\n");
    EXPECT_EQ(DrainStream(world.out), "");
    // registry.ini is written before Encoder.cfg. That it is missing shows that all files are
    // looked at before the first one is written, so a refusal leaves no half layout.
    EXPECT_FALSE(std::filesystem::exists(world.Path("registry.ini")));
    EXPECT_EQ(ReadFileText(world.Path("d/encoder/Encoder.cfg")), "[Golbal]\nServerIP=10.9.9.9\n");

    EXPECT_EQ(world.Init("eth1", true), cli::kExitOk) << DrainStream(world.err);
    EXPECT_EQ(ReadFileText(world.Path("d/encoder/Encoder.cfg")), "[Golbal]\nServerIP=10.20.0.7\n");

    // The registry keeps its other keys; only the value is set.
    WriteFileText(world.Path("registry.ini"),
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nkept=1\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=E:\\old\\\n");
    EXPECT_EQ(world.Init("eth1", true), cli::kExitOk) << DrainStream(world.err);
    EXPECT_EQ(ReadFileText(world.Path("registry.ini")),
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nkept=1\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\ninstallPath=C:\\korvane\\\n");

    // Not even --force puts a file in place of a folder.
    std::filesystem::remove(world.Path("d/encoder/NetSet.ini"));
    // The file is removed first, as a folder cannot be created under a name that is taken.
    std::filesystem::create_directory(world.Path("d/encoder/NetSet.ini"));
    EXPECT_EQ(world.Init("eth1", true), cli::kExitFailure);
    EXPECT_NE(DrainStream(world.err).find("NetSet.ini is not a regular file"), std::string::npos);
}

// The layout's files, relative to the root, in the order init writes them.
const std::vector<std::string> kLayoutFiles = {"registry.ini", "c/korvane/config.ini",
                                               "d/encoder/NetSet.ini", "d/encoder/Encoder.cfg",
                                               "d/encoder/EncoderD.cfg"};

// Every file of the layout as a complete init writes it.
std::map<std::string, std::string> CompleteLayout() {
    // Uses a world of its own, so the caller's root stays untouched. The texts are later compared
    // with files below other roots, so init must write nothing into them that depends on the root.
    DeviceWorld world;
    EXPECT_EQ(world.Init("eth1"), cli::kExitOk) << DrainStream(world.err);
    std::map<std::string, std::string> texts;
    for (const std::string& file : kLayoutFiles) texts[file] = ReadFileText(world.Path(file));
    return texts;
}

// Every name below the root that no layout file has.
std::vector<std::string> StrayNames(const DeviceWorld& world) {
    std::vector<std::string> stray;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(world.root.Path())) {
        // Folders are passed over: d/encoder and the like belong to the layout but are not in its
        // list of files.
        if (entry.is_directory()) continue;
        // Made relative to the root, since that is how kLayoutFiles names its files. A temporary
        // file left beside one of them shows up by its own name.
        const std::string relative =
            std::filesystem::relative(entry.path(), world.root.Path()).string();
        if (std::find(kLayoutFiles.begin(), kLayoutFiles.end(), relative) == kLayoutFiles.end()) {
            stray.push_back(relative);
        }
    }
    return stray;
}

// A run killed after `written` files, in the middle of the next one's write, is completed by
// the next run without --force, and what the killed write left is gone.
TEST(DeviceCommandTest, ARunKilledPartWayIsCompletedWithoutForce) {
    const auto complete = CompleteLayout();
    // From 0 to 5, both included. With 0 the kill came during the very first file; with 5 all
    // files are in place and just the second name of the last one is left over.
    for (std::size_t written = 0; written <= kLayoutFiles.size(); ++written) {
        SCOPED_TRACE(std::to_string(written) + " files written before the kill");
        DeviceWorld world;
        std::string expectedOut;
        for (std::size_t i = 0; i < kLayoutFiles.size(); ++i) {
            const std::string path = world.Path(kLayoutFiles[i]);
            // Made for the files not yet written as well: the half-written temporary file needs
            // its folder, and init must cope with folders that exist already.
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            const std::string& text = complete.at(kLayoutFiles[i]);
            if (i < written) {
                WriteFileText(path, text);
                // Killed after putting it in place, before its temporary name went.
                if (i + 1 == written) {
                    // A hard link gives the finished file its temporary name as a second name, the
                    // state between putting a file in place and removing that name.
                    std::filesystem::create_hard_link(path, platform::TemporaryPathFor(path));
                }
                // A file that already holds the right text is not written again, and init says so.
                expectedOut += "kept " + path + " (already as init writes it)\n";
            } else {
                if (i == written) {
                    // The first half of the text under the temporary name. With `written` at 2
                    // that is half of NetSet.ini, while NetSet.ini itself does not exist yet.
                    WriteFileText(platform::TemporaryPathFor(path),
                                  text.substr(0, text.size() / 2));
                }
                expectedOut += "wrote " + path + "\n";
            }
        }
        ASSERT_EQ(world.Init("eth1"), cli::kExitOk) << DrainStream(world.err);
        // The lines come in layout order: first those kept, then those written.
        EXPECT_EQ(DrainStream(world.out), expectedOut);
        for (const std::string& file : kLayoutFiles) {
            EXPECT_EQ(ReadFileText(world.Path(file)), complete.at(file)) << file;
        }
        // Neither the half-written file nor the second name may survive the run.
        EXPECT_EQ(StrayNames(world), std::vector<std::string>{});
        EXPECT_TRUE(cli::InspectDevice(world.Services()).problems.empty());
    }
}

// Only files exactly as init writes them count as its own: any other contents are refused as
// ever, named, and nothing is written.
TEST(DeviceCommandTest, APartialLayoutWithOtherContentsIsStillRefused) {
    // The texts of a full init, from which each case makes its one file that differs.
    const auto complete = CompleteLayout();
    struct Case {
        std::string file;
        // Makes the differing text from the complete one. It gives the same result for the same
        // text, so it can be called again below to check that the file was left alone.
        std::function<std::string(const std::string&)> change;
    };
    // One case for each file of the layout, each different in its own way: a section more, the
    // last character gone, half the text, a newline more, nothing at all. Even a single character
    // makes the file foreign.
    const Case cases[] = {
        {"registry.ini",
         [](const std::string& t) {
             return t + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nkept=1\n";
         }},
        {"c/korvane/config.ini", [](const std::string& t) { return t.substr(0, t.size() - 1); }},
        {"d/encoder/NetSet.ini", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
        {"d/encoder/Encoder.cfg", [](const std::string& t) { return t + "\n"; }},
        {"d/encoder/EncoderD.cfg", [](const std::string&) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        DeviceWorld world;
        // The files before it as init writes them, it with other contents.
        for (const std::string& file : kLayoutFiles) {
            const std::string path = world.Path(file);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            WriteFileText(path, file == c.file ? c.change(complete.at(file)) : complete.at(file));
            // Files after the foreign one are not made, so that the end of the test can tell
            // whether init wrote them.
            if (file == c.file) break;
        }
        const std::string leftover =
            platform::TemporaryPathFor(world.Path("d/encoder/EncoderD.cfg"));
        if (c.file != "d/encoder/EncoderD.cfg") WriteFileText(leftover, "half");
        EXPECT_EQ(world.Init("eth1"), cli::kExitFailure);
        EXPECT_EQ(DrainStream(world.err), "korvanectl: " + world.Path(c.file) +
                                              " exists (--force replaces it)\n"
                                              "korvanectl: nothing written\n");
        // The files before it are as init writes them, yet no "kept" line is printed for them: a
        // refused run reports on the error stream alone.
        EXPECT_EQ(DrainStream(world.out), "");
        EXPECT_EQ(ReadFileText(world.Path(c.file)), c.change(complete.at(c.file)));
        // The first file after the foreign one. For EncoderD.cfg, the last of the list, this is
        // the end and the loop below has nothing to do.
        const auto after = std::find(kLayoutFiles.begin(), kLayoutFiles.end(), c.file) + 1;
        for (auto file = after; file != kLayoutFiles.end(); ++file) {
            EXPECT_FALSE(std::filesystem::exists(world.Path(*file))) << *file;
        }
    }
}

// --force sets the value in a registry file that exists; one that may not be written is
// reported, and init stops before the files after it.
TEST(DeviceCommandTest, ARegistryFileThatRefusesTheValueIsReported) {
    DeviceWorld world;
    WriteFileText(world.Path("registry.ini"), "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nkept=1\n");
    std::filesystem::permissions(world.Path("registry.ini"), std::filesystem::perms::owner_read);
    // Forced, because otherwise init would already stop at the existing file and never try to set
    // the value.
    EXPECT_EQ(world.Init("eth1", true), cli::kExitFailure);
    EXPECT_EQ(DrainStream(world.err), "korvanectl: cannot write " + world.Path("registry.ini") +
                                          ": this process may not write it\n");
    EXPECT_EQ(DrainStream(world.out), "");
    // config.ini is the next file in the order, so its absence shows that init went no further.
    EXPECT_FALSE(std::filesystem::exists(world.Path("c/korvane/config.ini")));
    EXPECT_EQ(ReadFileText(world.Path("registry.ini")),
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\nkept=1\n");
}

// Every case starts from a complete layout, changes one thing about it and expects the matching
// problem. Whatever the problem is, device show must print it, say "not ready" and fail.
TEST(DeviceCommandTest, EachBrokenLayoutIsReportedAndFailsTheCheck) {
    struct Case {
        std::string name;
        std::function<void(DeviceWorld&)> breakIt;
        // A part of the message is enough; the report may hold other problems beside it.
        std::string problem;
    };
    // Returns a change to be made later, on the world of the case. A value of nullptr removes the
    // key, as with the Windows function of that name.
    const auto edit = [](const char* section, const char* key, const char* value,
                         const std::string& file) {
        // Section, key and value are captured as pointers, not as text. They must outlive the
        // call, so they are literals or come from the long strings below, which last as long as
        // the test. The file name is copied.
        return [=](DeviceWorld& w) {
            // A failed ASSERT leaves just this lambda, not the test, which then goes on to inspect
            // the layout.
            ASSERT_TRUE(
                w.profiles.WritePrivateProfileStringA(section, key, value, w.Path(file).c_str()));
        };
    };
    // Leaves something that exists under the file's name but cannot be read as one, which is
    // reported in other words than a missing file.
    const auto replaceByFolder = [](const std::string& file) {
        return [=](DeviceWorld& w) {
            std::filesystem::remove(w.Path(file));
            std::filesystem::create_directory(w.Path(file));
        };
    };
    const auto remove = [](const std::string& file) {
        return [=](DeviceWorld& w) { std::filesystem::remove(w.Path(file)); };
    };
    // Cut at 259 characters: 10.72.0.0/2, blanks (no window), another file, port 5123.
    const std::string longManagers = "10.71.0.2," + std::string(238, ' ') + "10.72.0.0/24";
    // 304 characters, quotes included, with the number at the very end: cut at 259 nothing but the
    // opening quote and blanks would be left.
    const std::string longMinutes = "\"" + std::string(300, ' ') + "15\"";
    // 11 + 250 + 11 = 272 characters, so a cut would lose the file name. It serves netSetInf and
    // encoderDInf alike.
    const std::string longPath = "D:\\encoder\\" + std::string(250, 'n') + "\\NetSet.ini";
    // 305 characters. The first 259 still read as port 5123, which is the port the message says
    // the responder would bind. The x at the end keeps the blanks inside the value.
    const std::string longPort = "5123" + std::string(300, ' ') + "x";
    // Built like the long port: cut short, it would begin with the name of a real adapter, yet the
    // message says that no adapter is served.
    const std::string longNetIds = "eth1" + std::string(300, ' ') + "x";
    const Case cases[] = {
        {"no registry file", remove("registry.ini"), "registry.ini is missing"},
        {"registry file a folder", replaceByFolder("registry.ini"),
         "registry.ini is not a regular file"},
        {"registry file read-only",
         [](DeviceWorld& w) {
             std::filesystem::permissions(w.Path("registry.ini"),
                                          std::filesystem::perms::owner_read);
         },
         "does not open with full access"},
        {"no installPath",
         edit("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow", "installPath", nullptr, "registry.ini"),
         "c/config.ini is missing"},
        {"no config.ini", remove("c/korvane/config.ini"), "config.ini is missing"},
        {"config.ini a folder", replaceByFolder("c/korvane/config.ini"),
         "config.ini is not a regular file"},
        {"port 0", edit("service", "udpport", "0", "c/korvane/config.ini"),
         "udpport 0 is outside 1-65535 (the responder would bind any free port)"},
        {"port 70000", edit("service", "udpport", "70000", "c/korvane/config.ini"),
         "udpport 70000 is outside 1-65535 (the responder would bind port 4464)"},
        {"port -1", edit("service", "udpport", "-1", "c/korvane/config.ini"),
         "udpport -1 is outside 1-65535"},
        // The number read is a port, but not the one written: the responder's rule too.
        {"port 0x10", edit("service", "udpport", "0x10", "c/korvane/config.ini"),
         "udpport \"0x10\" is not a decimal port of 1-65535 (the responder would bind port 16)"},
        {"no netIds", edit("service", "netIds", nullptr, "c/korvane/config.ini"),
         "netIds is empty"},
        {"netIds of no adapter", edit("service", "netIds", "wlan7", "c/korvane/config.ini"),
         "no adapter matches netIds wlan7 (adapters: eth0, eth1)"},
        {"no netSetInf", edit("service", "netSetInf", nullptr, "c/korvane/config.ini"),
         "netSetInf is empty"},
        {"no device settings file", remove("d/encoder/NetSet.ini"), "NetSet.ini is missing"},
        {"device settings a folder", replaceByFolder("d/encoder/NetSet.ini"),
         "NetSet.ini is not a regular file"},
        {"section of another adapter",
         edit("Device 0", "DeviceName", "eth0", "d/encoder/NetSet.ini"),
         "Device 1 has no DeviceName, so the sections after it are not looked at (Device 0 names "
         "eth0)"},
        {"sections of two other adapters",
         [&](DeviceWorld& w) {
             // The first pair of brackets makes the change, the second applies it at once. Device
             // 1 does not exist after init; this write adds it, so the search ends at Device 2.
             edit("Device 0", "DeviceName", "eth0", "d/encoder/NetSet.ini")(w);
             edit("Device 1", "DeviceName", "eth2", "d/encoder/NetSet.ini")(w);
         },
         "Device 2 has no DeviceName, so the sections after it are not looked at (Device 0 names "
         "eth0, Device 1 names eth2)"},
        {"no encoder file", remove("d/encoder/Encoder.cfg"), "Encoder.cfg is missing"},
        {"encoderDInf a folder", replaceByFolder("d/encoder/EncoderD.cfg"),
         "EncoderD.cfg is not a regular file"},
        {"encoder file a folder", replaceByFolder("d/encoder/Encoder.cfg"),
         "Encoder.cfg is not a regular file"},
        {"ipsvr 1 without encoderDInf",
         edit("service", "encoderDInf", nullptr, "c/korvane/config.ini"),
         "ipsvr is 1 but encoderDInf is empty"},
        {"managers too long",
         edit("service", "managers", longManagers.c_str(), "c/korvane/config.ini"),
         "managers is longer than 259 characters and is not read: no SetAddress is acted on"},
        {"commissionMinutes too long",
         edit("service", "commissionMinutes", longMinutes.c_str(), "c/korvane/config.ini"),
         "commissionMinutes is longer than 259 characters and is not read: no SetAddress is "
         "acted on"},
        {"netSetInf too long",
         edit("service", "netSetInf", longPath.c_str(), "c/korvane/config.ini"),
         "netSetInf is longer than 259 characters and is not read: no device settings file is "
         "used"},
        {"netIds too long", edit("service", "netIds", longNetIds.c_str(), "c/korvane/config.ini"),
         "netIds is longer than 259 characters and is not read: no adapter is served"},
        {"encoderDInf too long",
         edit("service", "encoderDInf", longPath.c_str(), "c/korvane/config.ini"),
         "encoderDInf is longer than 259 characters and is not read: ServerIP is not written"},
        {"udpport too long", edit("service", "udpport", longPort.c_str(), "c/korvane/config.ini"),
         "udpport is longer than 259 characters and is not read (the responder would bind port "
         "5123)"},
        {"network shell unavailable", [](DeviceWorld& w) { w.shell.notReady = "no ip program"; },
         "network shell unavailable: no ip program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceWorld world;
        // The layout has to be complete before it is broken, or a problem found below might not
        // come from the change.
        ASSERT_EQ(world.Init("eth1"), cli::kExitOk);
        c.breakIt(world);
        const cli::DeviceReport report = cli::InspectDevice(world.Services());
        EXPECT_TRUE(Holds(report.problems, c.problem))
            << (report.problems.empty() ? std::string("no problem") : report.problems.front());
        EXPECT_EQ(cli::RunDeviceShow(world.Services(), false, world.out), cli::kExitFailure);
        const std::string shown = DrainStream(world.out);
        EXPECT_NE(shown.find("problem: "), std::string::npos) << shown;
        EXPECT_NE(shown.find("not ready"), std::string::npos) << shown;
    }
}

// Both keys decide whether a SetAddress is acted on. The test wants their meaning beside the raw
// value in the table, and the same exit code and values in the JSON form.
TEST(DeviceCommandTest, WhoMayChangeTheDeviceIsShownWithWhatItMeansNow) {
    struct Case {
        const char* minutes;  // nullptr: absent
        const char* managers;
        std::vector<std::string> lines;  // in the table, as printed
        int exitCode;
    };
    // The case with 999999 minutes looks for the pieces around the minutes left and the start
    // time, since these differ from run to run. A value of 0 is valid and closes the window, while
    // -1 is not understood and makes the check fail.
    const Case cases[] = {
        {nullptr, nullptr,
         {"  commissionMinutes (default: changes accepted at any time)\n",
          "  managers        (default: any manager)\n"},
         cli::kExitOk},
        // Longer than any host has been up: the window is open, and says since when it counts.
        {"999999", "10.20.0.0/24, 10.20.1.5",
         {"  commissionMinutes 999999 (changes accepted for ",
          " more minutes, if the responder started with this host ",
          "  managers        10.20.0.0/24, 10.20.1.5 (changes only from 10.20.0.0/24, "
          "10.20.1.5)\n",
          "note: commissionMinutes and managers as shown are in force: the running responder "
          "reads them for every SetAddress, so an edit holds from the next change on\n"},
         cli::kExitOk},
        {"0", nullptr, {"  commissionMinutes 0 (window closed: no change accepted)\n"}, cli::kExitOk},
        // Not understood: told as a problem, since the responder would act on no change.
        {"-1", "10.20.0.0/99",
         {"  commissionMinutes -1 (not understood: no change accepted)\n",
          "problem: commissionMinutes \"-1\" is not a number of minutes from 0 to 999999: no "
          "SetAddress is acted on\n",
          "problem: managers: \"10.20.0.0/99\" is not an IPv4 address or CIDR block (A.B.C.D or "
          "A.B.C.D/LEN): no SetAddress is acted on\n"},
         cli::kExitFailure},
    };
    for (const Case& c : cases) {
        DeviceWorld world;
        ASSERT_EQ(world.Init("eth1"), cli::kExitOk);
        const std::string config = world.Path("c/korvane/config.ini");
        // A nullptr leaves the file as init wrote it. The first case relies on init giving neither
        // key, as it expects both defaults.
        if (c.minutes) {
            ASSERT_TRUE(world.profiles.WritePrivateProfileStringA("service", "commissionMinutes",
                                                                  c.minutes, config.c_str()));
        }
        if (c.managers) {
            ASSERT_TRUE(world.profiles.WritePrivateProfileStringA("service", "managers",
                                                                  c.managers, config.c_str()));
        }
        // Streams of their own for the two forms, so that the JSON parser gets the JSON document
        // and nothing else.
        std::FILE* const table = test::CaptureStream();
        std::FILE* const jsonOut = test::CaptureStream();
        EXPECT_EQ(cli::RunDeviceShow(world.Services(), false, table), c.exitCode);
        // The longer lines are wrapped to the screen's width when printed; joined again, they can
        // be compared with the one-line texts of the cases.
        const std::string text = Unwrapped(DrainStream(table));
        for (const std::string& line : c.lines) {
            EXPECT_NE(text.find(line), std::string::npos) << line << " not in:\n" << text;
        }
        EXPECT_EQ(cli::RunDeviceShow(world.Services(), true, jsonOut), c.exitCode);
        // Throws on text that is not valid JSON, which fails the test.
        const auto json = nlohmann::json::parse(DrainStream(jsonOut));
        std::fclose(table);
        std::fclose(jsonOut);
        const auto& values = json["config"]["values"];
        // True just for the absent key: commissionMinutes 0 is a value somebody set, though it
        // also is a number one might take for a default.
        EXPECT_EQ(values["commissionMinutes"]["default"], c.minutes == nullptr);
        EXPECT_EQ(values["managers"]["value"], c.managers ? c.managers : "");
        // The meaning is there in each case, for an absent key and for one that is not understood
        // as well.
        EXPECT_FALSE(values["managers"]["meaning"].get<std::string>().empty());
    }
}

// Two steps in one world: first the registry value is gone and the check looks in the default
// folder, then a nearly empty config.ini is put there.
TEST(DeviceCommandTest, DefaultsAndTheFallbackFolderAreNamed) {
    DeviceWorld world;
    ASSERT_EQ(world.Init("eth1"), cli::kExitOk);
    // The nullptr removes installPath, while registry.ini itself stays.
    world.profiles.WritePrivateProfileStringA("HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow",
                                              "installPath", nullptr,
                                              world.Path("registry.ini").c_str());
    cli::DeviceReport report = cli::InspectDevice(world.Services());
    EXPECT_FALSE(report.installPathRead);
    EXPECT_EQ(report.installPath, "c:\\");
    EXPECT_EQ(report.config.hostPath, world.Path("c/config.ini"));
    EXPECT_TRUE(Holds(report.notes, "installPath cannot be read; the default c:\\ applies"));
    EXPECT_TRUE(Holds(report.problems, "config.ini is missing"));

    // Absent keys show the responder's defaults as such.
    std::filesystem::create_directories(world.Path("c"));
    // With netIds alone in the file, the other values in the report have to come from the
    // defaults.
    WriteFileText(world.Path("c/config.ini"), "[service]\nnetIds=eth1\n");
    report = cli::InspectDevice(world.Services());
    // The list keeps its length and order when keys are absent, so the indexes below mean the same
    // as after a full init.
    ASSERT_EQ(report.values.size(), 7U);
    EXPECT_EQ(report.values[0].value, "5001");
    EXPECT_TRUE(report.values[0].isDefault);
    // The one value that was given is not marked as a default, which shows that the mark is set
    // for each value and not for the file.
    EXPECT_FALSE(report.values[1].isDefault);
    EXPECT_EQ(report.values[4].value, "0");
    // Index 4 is "1" after init, but its default is "0".
    EXPECT_TRUE(report.values[4].isDefault);
    EXPECT_TRUE(Holds(report.problems, "netSetInf is empty"));
}

// The match runs from the adapter to the text: "eth1" occurs in "eth1-uplink", so eth1 is served
// although no adapter has the full name. The search for a section compares with the text itself,
// and there the layout no longer fits.
TEST(DeviceCommandTest, TheAdapterIsTheOneTheResponderWouldMatch) {
    DeviceWorld world;
    ASSERT_EQ(world.Init("eth1"), cli::kExitOk);
    // The responder serves the first adapter whose name occurs in netIds.
    ASSERT_TRUE(world.profiles.WritePrivateProfileStringA(
        "service", "netIds", "eth1-uplink", world.Path("c/korvane/config.ini").c_str()));
    const cli::DeviceReport report = cli::InspectDevice(world.Services());
    ASSERT_TRUE(report.adapterFound);
    EXPECT_EQ(report.adapter.name, "eth1");
    EXPECT_TRUE(Holds(report.notes, "netIds eth1-uplink matches adapter eth1"));
    // Device 0 names eth1, not the netIds text, so no section is this device's.
    EXPECT_TRUE(Holds(report.problems, "Device 1 has no DeviceName"));
}

// Adapters as Windows lists them: a GUID for the system, a connection name and a description
// for the administrator.
class WindowsNamedWorld : public DeviceWorld {
public:
    // The base class has already put its own adapters in; the assignment replaces them with three.
    // Wired has an address and a connection name, wireless has a connection name but no address,
    // and spare has an address but no connection name.
    WindowsNamedWorld() {
        adapters.adapters = {
            test::MakeAdapter(kWired, 7, "10.20.0.7", "255.255.255.0", "10.20.0.1",
                              {0x02, 0x10, 0x20, 0x30, 0x40, 0x50}),
            test::MakeAdapter(kWireless, 9, "0.0.0.0", "0.0.0.0", "0.0.0.0",
                              {0x02, 0x10, 0x20, 0x30, 0x40, 0x99}),
            test::MakeAdapter(kSpare, 11, "10.30.0.8", "255.255.0.0", "0.0.0.0",
                              {0x02, 0x10, 0x20, 0x30, 0x40, 0xaa}),
        };
        adapters.adapters[0].description = "Intel(R) Ethernet Connection I219-LM";
        adapters.adapters[1].description = "Wireless Adapter";
        // The same description as the adapter before it, on purpose: a name that fits two adapters
        // must not pick either.
        adapters.adapters[2].description = "Wireless Adapter";
        // The key is the interface index given to MakeAdapter, here 7 for the wired adapter and 11
        // for the spare.
        adapters.dns[7] = {"10.20.0.53"};
        adapters.dns[11] = {"10.30.0.53"};
        shell.connections = {{kWired, "Ethernet"}, {kWireless, "Wi-Fi"}};
    }
    // Reads the key through the same profile functions that the device uses, and gives an empty
    // string if it is absent. An id is 38 characters long, braces included, so the buffer has room
    // to spare.
    std::string NetIds() {
        char text[200] = {};
        profiles.GetPrivateProfileStringA("service", "netIds", "", text, sizeof text,
                                          Path("c/korvane/config.ini").c_str());
        return text;
    }

    // The hex digits are in upper case. What init writes must have this spelling, however the id
    // was typed.
    static constexpr char kWired[] = "{00000007-0000-0000-0000-4E6574446576}";
    static constexpr char kWireless[] = "{00000009-0000-0000-0000-4E6574446576}";
    static constexpr char kSpare[] = "{0000000B-0000-0000-0000-4E6574446576}";
};

// An administrator may name an adapter in several ways, but the files must hold the system's id.
// Upper and lower case do not matter for the connection name and the id, unlike the Linux names
// above, where ETH1 is not eth1.
TEST(DeviceCommandTest, InitTakesTheConnectionNameTheDescriptionOrTheId) {
    struct Case {
        std::string given;
        std::string netIds;
    };
    const Case cases[] = {
        {"Ethernet", WindowsNamedWorld::kWired},
        {"ethernet", WindowsNamedWorld::kWired},
        {"Intel(R) Ethernet Connection I219-LM", WindowsNamedWorld::kWired},
        {"{00000007-0000-0000-0000-4E6574446576}", WindowsNamedWorld::kWired},
        {"{00000007-0000-0000-0000-4e6574446576}", WindowsNamedWorld::kWired},
        {"{0000000b-0000-0000-0000-4e6574446576}", WindowsNamedWorld::kSpare},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        WindowsNamedWorld world;
        ASSERT_EQ(world.Init(c.given), cli::kExitOk) << DrainStream(world.err);
        // The responder matches the system's adapter name, never the administrator's.
        EXPECT_EQ(world.NetIds(), c.netIds);
        // The section has to carry the same text as netIds, because the check finds the device's
        // section by comparing the two.
        EXPECT_NE(ReadFileText(world.Path("d/encoder/NetSet.ini")).find("DeviceName=" + c.netIds),
                  std::string::npos);
    }
}

TEST(DeviceCommandTest, AnUnknownOrSharedNameListsEveryAdapterAndWritesNothing) {
    // The part of the message that is the same for each name tried. A connection name stands in
    // quotes before the id and is left out when there is none, as with the last adapter; the
    // description follows in brackets.
    const std::string list =
        "; the adapters:\n"
        "  \"Ethernet\" {00000007-0000-0000-0000-4E6574446576}, MAC 02:10:20:30:40:50, "
        "10.20.0.7/255.255.255.0 (Intel(R) Ethernet Connection I219-LM)\n"
        "  \"Wi-Fi\" {00000009-0000-0000-0000-4E6574446576}, MAC 02:10:20:30:40:99, "
        "no IPv4 address (Wireless Adapter)\n"
        "  {0000000B-0000-0000-0000-4E6574446576}, MAC 02:10:20:30:40:aa, "
        "10.30.0.8/255.255.0.0 (Wireless Adapter)\n";
    // Two adapters share the description: neither is taken for it.
    for (const std::string given : {"Local Area Connection", "Wireless Adapter", "Ether"}) {
        // "Ether" is the beginning of "Ethernet" and still counts as unknown: a name has to be
        // given in full.
        SCOPED_TRACE(given);
        WindowsNamedWorld world;
        EXPECT_EQ(world.Init(given), cli::kExitFailure);
        EXPECT_EQ(DrainStream(world.err), "korvanectl: no interface " + given + list);
        EXPECT_TRUE(std::filesystem::is_empty(world.root.Path()));
    }
    // This name is known, but its adapter has no address: the message says so and leaves out the
    // list.
    WindowsNamedWorld world;
    EXPECT_EQ(world.Init("Wi-Fi"), cli::kExitFailure);
    EXPECT_EQ(DrainStream(world.err), "korvanectl: interface Wi-Fi has no IPv4 address\n");
    WindowsNamedWorld unreadable;
    // Makes the query for the adapters fail. Then there is no list to show, so the message gives
    // the reason the table could not be read, and does not claim that the host has no adapters.
    unreadable.adapters.failQuery = true;
    EXPECT_EQ(unreadable.Init("Ethernet"), cli::kExitFailure);
    EXPECT_EQ(DrainStream(unreadable.err),
              "korvanectl: no interface Ethernet (the adapter table could not be read: adapter "
              "query refused)\n");
    EXPECT_TRUE(std::filesystem::is_empty(unreadable.root.Path()));
}

}  // namespace
}  // namespace korvane
