// SPDX-License-Identifier: MIT
// The Debian package as a user gets it: made by CPack from this build, unpacked with dpkg -x into
// a throw-away root, checked where the desktop, manual, completion and service tools look, and
// its programs run from that root (the window under an X server of its own).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/device_namespace.h"
#include "tests/support/env_scope.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kVersion[] = "2.2.2";
// The packages' own version: the program's and the Debian revision that split it in two.
constexpr char kPackageVersion[] = "2.2.2-1";

// Single quotes for /bin/sh; only test-made paths go through it.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

struct Package {
    std::unique_ptr<CTempDir> work = std::make_unique<CTempDir>();
    std::map<std::string, std::string> debs;  // by package name: korvanectl, korvane
    std::string root;                         // both unpacked, as installed together
    std::string error;                        // why there are no packages; empty when there are
    const std::string& Deb(const std::string& name) const { return debs.at(name); }
};

// Made once per test process: CPack installs this build into its own staging folder below
// `work`, so parallel tests do not share one.
const Package& ThePackage() {
    static const std::unique_ptr<Package> package = [] {
        auto made = std::make_unique<Package>();
        const ProgramResult cpack = RunProgram({CPACK_PROGRAM, "-G", "DEB", "--config",
                                                KORVANE_CPACK_CONFIG, "-B", made->work->Path()});
        if (cpack.ExitCode() != 0) {
            made->error = "cpack failed: " + cpack.out + cpack.err;
            return made;
        }
        for (const auto& entry : fs::directory_iterator(made->work->Path())) {
            if (entry.path().extension() != ".deb") continue;
            const std::string name = entry.path().filename().string();
            made->debs[name.substr(0, name.find('_'))] = entry.path().string();
        }
        if (made->debs.size() != 2 || !made->debs.contains("korvanectl") ||
            !made->debs.contains("korvane")) {
            made->error = "cpack did not make korvanectl and korvane: " + cpack.out;
            return made;
        }
        made->root = made->work->File("root");
        for (const auto& [name, deb] : made->debs) {
            const ProgramResult unpacked = RunProgram({"dpkg", "-x", deb, made->root});
            if (unpacked.ExitCode() != 0) made->error += "dpkg -x " + name + ": " + unpacked.err;
        }
        return made;
    }();
    return *package;
}

#define ASSERT_PACKAGE()                                           \
    ASSERT_TRUE(ThePackage().error.empty()) << ThePackage().error; \
    const Package& package = ThePackage()

std::string ControlField(const std::string& deb, const std::string& field) {
    const ProgramResult result = RunProgram({"dpkg-deb", "-f", deb, field});
    std::string value = result.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

// The files (not folders) of a package, as paths below its root ("/usr/bin/korvanectl").
std::set<std::string> PackageFiles(const std::string& deb) {
    std::set<std::string> files;
    const ProgramResult names =
        RunProgram({"sh", "-c", "dpkg-deb --fsys-tarfile \"$0\" | tar -t", deb});
    std::istringstream lines(names.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.back() == '/') continue;
        files.insert(line.substr(line.find('/')));
    }
    return files;
}

// The value of the first `key`=value line (desktop entries and units alike), or "" when there is
// none.
std::string KeyValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

// Where the unit is: Debian 12 reads both the merged and the historic place.
std::string UnitPath(const std::string& root) {
    for (const char* dir : {"/usr/lib/systemd/system", "/lib/systemd/system"}) {
        const std::string path = root + dir + "/korvane-responder.service";
        if (fs::exists(path)) return path;
    }
    return {};
}

// Width and height from a PNG's header; {0, 0} for anything that is not a PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& path) {
    const std::string bytes = ReadFileText(path);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    const auto word = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    return {word(16), word(20)};
}

TEST(Package, ControlNamesPackageVersionAndDependsFromTheLibraries) {
    ASSERT_PACKAGE();
    std::string arch = RunProgram({"dpkg", "--print-architecture"}).out;
    arch.erase(arch.find_last_not_of('\n') + 1);
    const std::string version = kPackageVersion;
    const struct {
        const char* name;
        std::vector<std::string> depends;      // versioned ones come only from dpkg-shlibdeps
        std::vector<std::string> notDepends;   // a device installs no toolkit
        std::set<std::string> controlMembers;  // the service's scripts only with its units
    } cases[] = {
        {"korvanectl",
         {"libc6 (>= ", "libstdc++6 (>= ", "libmnl0 (>= ", "iproute2"},
         {"qt6", "korvane "},
         {"control", "md5sums", "conffiles", "postinst", "prerm", "postrm"}},
        {"korvane",
         {"libc6 (>= ", "libstdc++6 (>= ", "libqt6widgets6 (>= ", "libqt6gui6 (>= ",
          "korvanectl (= " + version + ")"},
         {"iproute2"},
         {"control", "md5sums"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& deb = package.Deb(c.name);
        EXPECT_EQ(ControlField(deb, "Package"), c.name);
        EXPECT_EQ(ControlField(deb, "Version"), version);
        EXPECT_EQ(ControlField(deb, "Source"), "korvane");
        EXPECT_EQ(ControlField(deb, "Architecture"), arch);
        EXPECT_THAT(ControlField(deb, "Maintainer"), ContainsRegex(".+ <[^@ ]+@[^@ ]+>"));
        const std::string depends = ControlField(deb, "Depends");
        for (const std::string& wanted : c.depends) EXPECT_THAT(depends, HasSubstr(wanted));
        for (const std::string& unwanted : c.notDepends) {
            EXPECT_THAT(depends, ::testing::Not(HasSubstr(unwanted)));
        }
        const std::string control = package.work->File(std::string("control-") + c.name);
        ASSERT_EQ(RunProgram({"dpkg-deb", "-e", deb, control}).ExitCode(), 0);
        std::set<std::string> members;
        for (const auto& entry : fs::directory_iterator(control)) {
            members.insert(entry.path().filename().string());
        }
        EXPECT_EQ(members, c.controlMembers);
        // Every file as listed, so that dpkg --verify holds after an install.
        int status = -1;
        const std::string check = RunShell("cd " + Quoted(package.root) + " && md5sum --quiet -c " +
                                               Quoted(control + "/md5sums") + " 2>&1",
                                           &status);
        EXPECT_EQ(status, 0) << check;
        EXPECT_GT(ReadFileText(control + "/md5sums").size(), 0u);
    }

    // The single 2.2.2 package held korvanectl's files: an upgrade hands them over.
    const std::string& ctl = package.Deb("korvanectl");
    EXPECT_EQ(ControlField(ctl, "Replaces"), "korvane (<< " + version + ")");
    EXPECT_EQ(ControlField(ctl, "Breaks"), "korvane (<< " + version + ")");
    // Maintainer scripts for both services: record their links and restart them on upgrade,
    // stop and disable them on removal, take every trace away on purge (the container test
    // runs them under a real systemd); the defaults file is the administrator's.
    const std::string control = package.work->File("control-korvanectl");
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        const std::string path = control + "/" + script;
        EXPECT_EQ(RunProgram({"sh", "-n", path}).ExitCode(), 0) << script;
        EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
        const std::string text = ReadFileText(path);
        for (const char* unit : {"korvane-responder.service", "korvane-relay.service"}) {
            EXPECT_THAT(text, HasSubstr(unit)) << script;
        }
    }
    EXPECT_EQ(ReadFileText(control + "/conffiles"), "/etc/default/korvane-relay\n");
}

// Each description names what its package holds, so that a device's administrator and a
// manager's user can pick theirs from apt's list.
TEST(Package, DescriptionsSayWhatEachPackageHolds) {
    ASSERT_PACKAGE();
    const struct {
        const char* name;
        std::vector<const char*> mentions;
    } cases[] = {
        {"korvanectl",
         {"command line", "korvane-responder", "korvane-relay", "/etc/default/korvane-relay",
          "without a window"}},
        {"korvane", {"the window", "desktop entry", "icons", "metainfo", "korvanectl"}},
    };
    for (const auto& c : cases) {
        const std::string field = ControlField(package.Deb(c.name), "Description");
        const std::string synopsis = field.substr(0, field.find('\n'));
        EXPECT_LE(synopsis.size(), 80u) << synopsis;
        // The long description's lines joined, as a reader reads them.
        const std::string description = std::regex_replace(field, std::regex("\n "), " ");
        for (const char* text : c.mentions) EXPECT_THAT(description, HasSubstr(text)) << c.name;
    }
}

TEST(Package, LintianReportsNoError) {
    ASSERT_PACKAGE();
    for (const auto& [name, deb] : package.debs) {
        const ProgramResult lintian = RunProgram({"lintian", "--fail-on", "error", deb});
        std::cout << "lintian " << name << ":\n" << lintian.out << lintian.err << std::endl;
        EXPECT_EQ(lintian.ExitCode(), 0) << name;
        EXPECT_THAT(lintian.out, ::testing::Not(ContainsRegex("(^|\n)E: "))) << name;
    }
}

// Each file in the package of the program it serves, none in both: a device installs only
// korvanectl, a manager's PC both.
TEST(Package, EachFileIsInThePackageOfItsProgram) {
    ASSERT_PACKAGE();
    const std::set<std::string> ctl = PackageFiles(package.Deb("korvanectl"));
    const std::set<std::string> window = PackageFiles(package.Deb("korvane"));
    EXPECT_EQ(ctl, (std::set<std::string>{
                       "/etc/default/korvane-relay",
                       "/usr/bin/korvanectl",
                       "/usr/lib/systemd/system/korvane-relay.service",
                       "/usr/lib/systemd/system/korvane-responder.service",
                       "/usr/share/bash-completion/completions/korvanectl",
                       "/usr/share/doc/korvanectl/changelog.Debian.gz",
                       "/usr/share/doc/korvanectl/copyright",
                       "/usr/share/man/man1/korvanectl.1.gz",
                   }));
    EXPECT_EQ(window, (std::set<std::string>{
                          "/usr/bin/korvane",
                          "/usr/share/applications/korvane.desktop",
                          "/usr/share/doc/korvane/changelog.Debian.gz",
                          "/usr/share/doc/korvane/copyright",
                          "/usr/share/icons/hicolor/16x16/apps/korvane.png",
                          "/usr/share/icons/hicolor/256x256/apps/korvane.png",
                          "/usr/share/icons/hicolor/32x32/apps/korvane.png",
                          "/usr/share/icons/hicolor/48x48/apps/korvane.png",
                          "/usr/share/man/man1/korvane.1.gz",
                          "/usr/share/metainfo/org.example.korvane.metainfo.xml",
                      }));
    // The relay's unit reads the shipped defaults file, which names the variable it passes.
    const std::string relayUnit =
        ReadFileText(package.root + "/usr/lib/systemd/system/korvane-relay.service");
    EXPECT_THAT(relayUnit, HasSubstr("\nEnvironmentFile=-/etc/default/korvane-relay\n"));
    EXPECT_THAT(relayUnit,
                HasSubstr("\nExecStart=/usr/bin/korvanectl relay $KORVANE_RELAY_ARGS\n"));
    EXPECT_THAT(ReadFileText(package.root + "/etc/default/korvane-relay"),
                ContainsRegex("(^|\n)KORVANE_RELAY_ARGS=\"\"\n"));
}

TEST(Package, FilesAreWhereDesktopManualCompletionAndServiceToolsLook) {
    ASSERT_PACKAGE();
    const std::string& root = package.root;
    for (const char* program : {"/usr/bin/korvane", "/usr/bin/korvanectl"}) {
        const fs::path path = root + program;
        ASSERT_TRUE(fs::is_regular_file(path)) << program;
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0755)) << program;
    }
    for (const char* file : {
             "/usr/share/applications/korvane.desktop",
             "/usr/share/man/man1/korvanectl.1.gz",
             "/usr/share/man/man1/korvane.1.gz",
             "/usr/share/bash-completion/completions/korvanectl",
             "/usr/share/doc/korvanectl/copyright",
             "/usr/share/doc/korvanectl/changelog.Debian.gz",
             "/usr/share/doc/korvane/copyright",
             "/usr/share/doc/korvane/changelog.Debian.gz",
             "/etc/default/korvane-relay",
         }) {
        const fs::path path = root + file;
        EXPECT_TRUE(fs::is_regular_file(path)) << file;
        EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644)) << file;
    }
    EXPECT_NE(UnitPath(root), "") << "no korvane-responder.service in a systemd unit folder";
    for (const std::uint32_t size : {16u, 32u, 48u, 256u}) {
        const std::string icon = root + "/usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                                 std::to_string(size) + "/apps/korvane.png";
        EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
    }
    // Debian's manual pages are compressed; man finds a plain one too, lintian does not accept it.
    if (fs::exists(root + "/usr/share/man")) {
        for (const auto& entry : fs::recursive_directory_iterator(root + "/usr/share/man")) {
            if (entry.is_regular_file()) {
                EXPECT_EQ(entry.path().extension(), ".gz") << entry.path();
            }
        }
    }
    // Owned by root whoever built it.
    for (const auto& [name, deb] : package.debs) {
        const ProgramResult listing = RunProgram({"dpkg-deb", "-c", deb});
        ASSERT_EQ(listing.ExitCode(), 0) << name;
        std::istringstream lines(listing.out);
        std::string line;
        while (std::getline(lines, line)) EXPECT_THAT(line, HasSubstr(" root/root ")) << line;
    }
}

TEST(Package, ManualPagesReadWithManAndTellWhatTheyCover) {
    ASSERT_PACKAGE();
    const struct {
        const char* page;
        const char* mentions;  // what the page must tell a reader
    } cases[] = {
        {"korvanectl", "[Rr]eboot"},  // the responder reboots the host when asked
        {"korvane", "korvane"},
    };
    for (const auto& c : cases) {
        const std::string path = package.root + "/usr/share/man/man1/" + c.page + ".1.gz";
        ASSERT_TRUE(fs::exists(path)) << path;
        int status = -1;
        const std::string text = RunShell(
            "env -u MAN_KEEP_FORMATTING MANWIDTH=100 man -l " + Quoted(path) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << text;
        EXPECT_THAT(text, ContainsRegex("NAME\n +" + std::string(c.page) + " ")) << c.page;
        EXPECT_THAT(text, HasSubstr("SYNOPSIS")) << c.page;
        EXPECT_THAT(text, ContainsRegex(c.mentions)) << c.page;
    }
}

TEST(Package, BashCompletionOffersTheSubcommands) {
    ASSERT_PACKAGE();
    const std::string file = package.root + "/usr/share/bash-completion/completions/korvanectl";
    ASSERT_TRUE(fs::exists(file));
    // As bash-completion loads it: source the file, then call what it registered for the word
    // being typed.
    const std::string script =
        "[ -r /usr/share/bash-completion/bash_completion ] && "
        ". /usr/share/bash-completion/bash_completion >/dev/null 2>&1; "
        ". " +
        Quoted(file) +
        " || exit 3; "
        "completion=$(complete -p korvanectl) || exit 4; "
        "case \"$completion\" in *' -F '*) ;; *) exit 5 ;; esac; "
        "fn=${completion##* -F }; fn=${fn%% *}; "
        "complete_word() { COMP_WORDS=(korvanectl \"$1\"); COMP_CWORD=1; "
        "COMP_LINE=\"korvanectl $1\"; COMP_POINT=${#COMP_LINE}; COMPREPLY=(); "
        "\"$fn\" korvanectl \"$1\" korvanectl; printf '%s\\n' \"${COMPREPLY[@]}\"; }; "
        "complete_word ''; echo --; complete_word se";
    int status = -1;
    const std::string out = RunShell("bash --norc --noprofile -c " + Quoted(script), &status);
    ASSERT_EQ(status, 0) << out;
    const std::string all = out.substr(0, out.find("--\n"));
    const std::string se = out.substr(out.find("--\n") + 3);
    for (const char* command : {"search", "set-address", "responder", "device"}) {
        EXPECT_THAT(all, ContainsRegex(std::string("(^|\n)") + command + "\n")) << command;
    }
    EXPECT_THAT(se, ContainsRegex("(^|\n)search\n"));
    EXPECT_THAT(se, ContainsRegex("(^|\n)set-address\n"));
    EXPECT_THAT(se, ::testing::Not(HasSubstr("responder")));
}

TEST(Package, DesktopEntryValidatesAndNamesTheInstalledProgramAndIcon) {
    ASSERT_PACKAGE();
    const std::string path = package.root + "/usr/share/applications/korvane.desktop";
    const ProgramResult validate = RunProgram({"desktop-file-validate", path});
    EXPECT_EQ(validate.ExitCode(), 0) << validate.out << validate.err;
    EXPECT_EQ(validate.out + validate.err, "");  // not even a hint
    const std::string entry = ReadFileText(path);
    EXPECT_THAT(KeyValue(entry, "Categories"), ContainsRegex("(^|;)Network;"));
    EXPECT_EQ(KeyValue(entry, "Type"), "Application");
    // A menu starts Exec from PATH and looks Icon up in the theme.
    EXPECT_EQ(KeyValue(entry, "Exec"), "korvane");
    EXPECT_TRUE(fs::exists(package.root + "/usr/bin/" + KeyValue(entry, "Exec")));
    EXPECT_TRUE(fs::exists(package.root + "/usr/share/icons/hicolor/48x48/apps/" +
                           KeyValue(entry, "Icon") + ".png"));
    EXPECT_NE(KeyValue(entry, "StartupWMClass"), "");
}

// Software centres list the window from its AppStream file, named after its id, and start it
// through the desktop entry that the file names.
TEST(Package, AppStreamMetainfoValidatesAndNamesTheInstalledEntry) {
    ASSERT_PACKAGE();
    const std::string dir = package.root + "/usr/share/metainfo";
    std::vector<fs::path> files;
    if (fs::exists(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
    }
    ASSERT_EQ(files.size(), 1u) << "one metainfo file in " << dir;
    const std::string path = files[0].string();
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
    const ProgramResult validate = RunProgram({"appstreamcli", "validate", "--no-net", path});
    EXPECT_EQ(validate.ExitCode(), 0) << validate.out << validate.err;
    const std::string text = ReadFileText(path);
    std::smatch id;
    ASSERT_TRUE(std::regex_search(text, id, std::regex("<id>([^<]+)</id>")));
    EXPECT_EQ(files[0].filename().string(), id[1].str() + ".metainfo.xml");
    std::smatch launchable;
    ASSERT_TRUE(std::regex_search(text, launchable,
                                  std::regex("<launchable type=\"desktop-id\">([^<]+)<")));
    EXPECT_TRUE(fs::exists(package.root + "/usr/share/applications/" + launchable[1].str()))
        << launchable[1];
    const std::regex binary("<binary>([^<]+)<");
    for (std::sregex_iterator it(text.begin(), text.end(), binary), end; it != end; ++it) {
        EXPECT_TRUE(fs::exists(package.root + "/usr/bin/" + (*it)[1].str())) << (*it)[1];
    }
}

TEST(Package, ResponderUnitVerifiesAndKeepsOnlyTheRightsItNeeds) {
    ASSERT_PACKAGE();
    // A root of its own with the host's units beside it: verify follows the unit's
    // dependencies (sysinit.target and on) and checks ExecStart inside that root.
    CTempDir work;
    const std::string root = work.File("root");
    ASSERT_EQ(RunProgram({"dpkg", "-x", package.Deb("korvanectl"), root}).ExitCode(), 0);
    const std::string unit = UnitPath(root);
    ASSERT_NE(unit, "");
    const std::string unitDir = fs::path(unit).parent_path().string();
    for (const char* hostUnits : {"/usr/lib/systemd/system", "/lib/systemd/system"}) {
        if (fs::exists(std::string(hostUnits) + "/sysinit.target")) {
            RunShellStep("cp -rn " + Quoted(std::string(hostUnits) + "/.") + " " + Quoted(unitDir));
            break;
        }
    }
    // Documentation= is checked with man, against the package's own pages.
    const CEnvScope manPath("MANPATH", root + "/usr/share/man");
    const ProgramResult verify =
        RunProgram({"systemd-analyze", "verify", "--root=" + root, "korvane-responder.service"});
    EXPECT_EQ(verify.ExitCode(), 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "");

    const std::string text = ReadFileText(unit);
    for (const char* line : {
             "ExecStart=/usr/bin/korvanectl responder\n",
             "Environment=KORVANE_ROOT=/var/lib/korvane\n",
             "Restart=on-failure\n",
             "StateDirectory=korvane\n",  // KORVANE_ROOT, made and writable under ProtectSystem
             "ReadWritePaths=-/etc/resolv.conf\n",
             "WantedBy=multi-user.target\n",
         }) {
        EXPECT_THAT(text, HasSubstr(line));
    }
    EXPECT_THAT(text, ContainsRegex("Description=[^\n]*reconfigures the network[^\n]*reboots the "
                                    "host when asked"));

    const ProgramResult security = RunProgram({"systemd-analyze", "security", "--offline=yes",
                                               "--root=" + root, "korvane-responder.service"});
    EXPECT_EQ(security.ExitCode(), 0) << security.err;
    std::smatch score;
    ASSERT_TRUE(std::regex_search(security.out, score,
                                  std::regex("Overall exposure level for "
                                             "korvane-responder.service: ([0-9.]+)")))
        << security.out;
    std::cout << "systemd-analyze security: " << score[1] << std::endl;
    EXPECT_LE(std::stod(score[1]), 3.0);
    // Hardened, and still able to do its work: systemd's own reading of what stays allowed.
    for (const char* allowed : {
             "Service may issue reboot()",
             "Service has network configuration privileges",
             "@reboot is included",
             "Service may allocate netlink sockets",
             "Service may allocate Internet sockets",
             "Service may allocate local sockets",  // syslog
             "Service may alter kernel tunables",   // promote_secondaries
             "Service has full access to non-process /proc files",
         }) {
        EXPECT_NE(security.out.find(allowed), std::string::npos) << "missing: " << allowed;
    }
    for (const char* denied : {
             "Service cannot override UNIX file/IPC permission checks",
             "Service cannot load kernel modules",
             "Service cannot allocate packet sockets",
             "Service cannot change UID/GID identities/capabilities",
         }) {
        EXPECT_NE(security.out.find(denied), std::string::npos) << "missing: " << denied;
    }
}

TEST(Package, InstalledKorvanectlReportsTheVersion) {
    ASSERT_PACKAGE();
    const ProgramResult version = RunProgram({package.root + "/usr/bin/korvanectl", "--version"});
    EXPECT_EQ(version.ExitCode(), 0) << version.err;
    EXPECT_EQ(version.out, std::string("korvanectl ") + kVersion + "\n");
}

// What the unit leaves the responder, applied the way systemd applies it to a root service:
// only the bounding set's capabilities, none to inherit, no new privileges. With those, the
// installed responder on a device host re-applies its stored settings (interface and resolver
// file), answers a search, applies an address change and reboots, here the end of the PID
// namespace it runs in.
TEST(Package, InstalledResponderWorksWithOnlyTheUnitsCapabilities) {
    using namespace std::chrono_literals;
    ASSERT_PACKAGE();
    const std::string ctl = package.root + "/usr/bin/korvanectl";
    std::string keep;
    std::istringstream capabilities(
        KeyValue(ReadFileText(UnitPath(package.root)), "CapabilityBoundingSet"));
    for (std::string cap; capabilities >> cap;) {
        ASSERT_EQ(cap.rfind("CAP_", 0), 0u) << cap;
        std::string name = cap.substr(4);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        keep += ",+" + name;
    }
    ASSERT_NE(keep, "");

    CTempDir dir;
    WriteFileText(dir.File("resolv.conf"), "nameserver 10.77.0.53\n");
    const CEnvScope resolver("KORVANE_RESOLV_CONF", dir.File("resolv.conf"));
    const std::string root = dir.File("device");
    CDeviceNamespace device;
    const ProgramResult init =
        RunProgram(device.Enter({ctl, "device", "init", "--interface", "dev0", "--root", root}));
    ASSERT_EQ(init.ExitCode(), 0) << init.err;
    // A stored server list in the system's own form ("a;b;"), which the responder's start puts
    // into the resolver file when it re-applies the stored settings.
    RunShellStep("sed -i 's/^DNS=[^\\r]*/DNS=10.77.0.54;/' " +
                 Quoted(root + "/d/encoder/NetSet.ini"));

    CChildProcess responder(
        device.Enter({"/usr/bin/unshare", "--pid", "--fork", "--", "/usr/bin/setpriv",
                      "--bounding-set=-all" + keep, "--inh-caps=-all", "--no-new-privs", "--", ctl,
                      "responder"}),
        {"KORVANE_ROOT=" + root});
    // The responder applies its stored settings first, with their pauses, then answers.
    const bool answered = WaitUntil(
        [&] {
            const ProgramResult search =
                RunProgram({ctl, "search", "--json", "--count", "1", "--wait", "2",
                            "--interface", "dh0"});
            return search.ExitCode() == 0 && search.out.find(device.Mac()) != std::string::npos;
        },
        std::chrono::milliseconds(90s));
    ASSERT_TRUE(answered);
    EXPECT_EQ(ReadFileText(dir.File("resolv.conf")), "nameserver 10.77.0.54\n");

    const ProgramResult set = RunProgram(
        {ctl, "set-address", "--mac", device.Mac(), "--ip", "10.77.0.9", "--mask", "255.255.255.0",
         "--gateway", "0.0.0.0", "--dns", "10.77.0.54", "--interface", "dh0", "--wait", "60"});
    EXPECT_EQ(set.ExitCode(), 0) << set.out << set.err;
    EXPECT_TRUE(WaitUntil([&] {
        return RunShell("nsenter -t " + device.Pid() + " -n ip -4 -o addr show dev dev0")
                   .find(" 10.77.0.9/24 ") != std::string::npos;
    }));
    // The reboot ends the namespace's first process, so unshare ends (left a zombie for the
    // child object to reap).
    const std::string status = "/proc/" + std::to_string(responder.Pid()) + "/status";
    EXPECT_TRUE(
        WaitUntil([&] { return ReadFileText(status).find("State:\tZ") != std::string::npos; },
                  std::chrono::milliseconds(60s)))
        << ReadFileText(status);
}

// The test process runs in a network namespace of its own (scripts/in-netns): the window's
// socket and the X server's are in there.
TEST(Package, InstalledWindowAppearsUnderXvfbWithTheDesktopEntrysClass) {
    ASSERT_PACKAGE();
    const std::string entry =
        ReadFileText(package.root + "/usr/share/applications/korvane.desktop");
    ASSERT_TRUE(fs::exists("/usr/bin/Xvfb"));
    CChildProcess x({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten",
                     "tcp", "-noreset"});
    const std::string number = x.NextLine(kWaitLimit);
    ASSERT_THAT(number, ContainsRegex("^[0-9]+$"));
    const std::string display = ":" + number;

    CTempDir korvaneRoot;
    CTempDir runtime;  // Qt wants a private runtime folder
    CChildProcess window(
        {package.root + "/usr/bin/korvane"},
        {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "KORVANE_SHOWN_NOTICE=1",
         "KORVANE_ROOT=" + korvaneRoot.Path(), "XDG_RUNTIME_DIR=" + runtime.Path()});
    // The window of that process, by the process id it puts on its top-level windows, and its
    // ("instance" "class") as the X server lists the top-level windows.
    const std::regex topLevel("\n +(0x[0-9a-f]+) \"[^\n]*\": \\(\"([^\"]*)\" \"([^\"]*)\"\\)");
    const std::string pid = "_NET_WM_PID(CARDINAL) = " + std::to_string(window.Pid()) + "\n";
    std::string tree;
    std::string windowClass;
    const bool appeared = WaitUntil([&] {
        tree = RunShell("xwininfo -display " + display + " -root -tree 2>&1");
        for (std::sregex_iterator it(tree.begin(), tree.end(), topLevel), end; it != end; ++it) {
            const std::string id = (*it)[1];
            const std::string props =
                RunShell("xprop -display " + display + " -id " + id + " _NET_WM_PID WM_STATE 2>&1");
            const std::string state =
                RunShell("xwininfo -display " + display + " -id " + id + " 2>&1");
            if (props.find(pid) != std::string::npos &&
                state.find("Map State: IsViewable") != std::string::npos) {
                windowClass = (*it)[3];
                std::cout << "window: " << (*it)[0].str().substr(1) << std::endl;
                return true;
            }
        }
        return false;
    });
    ASSERT_TRUE(appeared) << tree;
    // The menu and the task bar match the running window to its entry by this class.
    EXPECT_EQ(KeyValue(entry, "StartupWMClass"), windowClass);
    EXPECT_EQ(window.NextLine(kWaitLimit), "shown");
}

// Wayland matches a window to its desktop entry by the app_id that the window sends, the entry's
// name without ".desktop": the same whatever the program file is called. Under a compositor of
// its own (weston without a screen); the window's side of the protocol is its log.
TEST(Package, InstalledWindowTellsWaylandItsDesktopEntry) {
    ASSERT_PACKAGE();
    ASSERT_TRUE(fs::exists("/usr/bin/weston"));
    CTempDir runtime;  // the compositor's socket; weston wants it private
    fs::permissions(runtime.Path(), fs::perms::owner_all);
    const std::string socket = "korvane-wayland";
    CChildProcess compositor({"/usr/bin/weston", "--backend=headless-backend.so", "--no-config",
                              "--socket=" + socket, "--log=" + runtime.File("weston.log")},
                             {"XDG_RUNTIME_DIR=" + runtime.Path()});
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(runtime.File(socket)); }));

    CTempDir work;
    const std::string renamed = work.File("encoder-finder");
    fs::copy_file(package.root + "/usr/bin/korvane", renamed);
    const std::regex appId("set_app_id\\(\"([^\"]*)\"\\)");
    for (const std::string& program : {package.root + "/usr/bin/korvane", renamed}) {
        CTempDir korvaneRoot;
        // Its protocol log is on standard error: joined to the output that the test reads.
        CChildProcess window({"/bin/sh", "-c", "exec \"$0\" 2>&1", program},
                             {"XDG_RUNTIME_DIR=" + runtime.Path(), "WAYLAND_DISPLAY=" + socket,
                              "QT_QPA_PLATFORM=wayland", "WAYLAND_DEBUG=client",
                              "KORVANE_SHOWN_NOTICE=1", "KORVANE_ROOT=" + korvaneRoot.Path()});
        std::set<std::string> sent;
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
        while (line != "shown" && std::chrono::steady_clock::now() < deadline) {
            line = window.NextLine(kWaitLimit);
            std::smatch id;
            if (std::regex_search(line, id, appId)) sent.insert(id[1]);
        }
        EXPECT_EQ(line, "shown") << program;
        EXPECT_EQ(sent, std::set<std::string>{"korvane"}) << program;
    }
}

}  // namespace
}  // namespace korvane::test
