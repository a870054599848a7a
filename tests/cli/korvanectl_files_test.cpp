// SPDX-License-Identifier: MIT
// The real responder started on configuration files that are not what they seem: missing,
// huge, binary, UTF-16 with an odd byte count, with a megabyte-long line, a FIFO, a device, a
// file locked by another process, paths that climb out of the device's root. Each start either
// runs (and stops on SIGTERM) or fails, and says why on stderr, naming the file. Only in this
// test's private network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// Pasted unquoted into the shell command of the test, so the path must hold no spaces or shell
// characters.
const std::string kCtl = KORVANECTL_PATH;
// Ends with its own line break, so a case appends its keys directly behind it.
const std::string kRegistryHead = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]\r\n";

struct Case {
    std::string name;
    // Lays the files out below the root; may return a descriptor to keep open (a lock).
    std::function<int(const std::string& root)> setup;
    int exitCode;                       // 0: started, ran and stopped on SIGTERM
    std::vector<std::string> messages;  // on stderr; "ROOT" stands for the root
};

// ftruncate only sets the length and writes no data, so a huge file costs almost no disk space or
// time. An existing file is grown in place. A failed ASSERT leaves this function only; the calling
// setup goes on.
void Sparse(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// registry.ini and config.ini as a device has them, config.ini below C:\korvane\.
void Standard(const std::string& root, const std::string& config) {
    fs::create_directories(root + "/c/korvane");
    WriteFileText(root + "/registry.ini", kRegistryHead + "installPath=C:\\korvane\\\r\n");
    WriteFileText(root + "/c/korvane/config.ini", config);
}

// netSetInf leads to d/encoder/NetSet.ini below the root, a file that only the last case creates.
const std::string kGoodConfig = "[service]\r\nnetIds=kv0\r\nnetSetInf=D:\\encoder\\NetSet.ini\r\n";

// Replaces each occurrence and goes on behind the inserted text, so a `to` that contains `from` is
// not expanded again. `from` must not be empty: an empty string is found at every position and the
// loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

TEST(KorvanectlFiles, StartsOrFailsWithAClearReasonAndNeverHangs) {
    const std::string registry = "ROOT/registry.ini";
    const std::string config = "ROOT/c/korvane/config.ini";
    const std::vector<Case> cases = {
        {"no registry file",
         [](const std::string&) { return -1; },
         1,
         {"did not start (Init Regedit Entry Failure: " + registry +
          ": No such file or directory)"}},
        {"registry file is a FIFO",
         [](const std::string& root) {
             return ::mkfifo((root + "/registry.ini").c_str(), 0644) - 1;
         },
         1,
         {"Init Regedit Entry Failure: " + registry + ": not a regular file"}},
        {"registry file of 64 MiB and one byte",
         [](const std::string& root) {
             Sparse(root + "/registry.ini", (off_t{64} << 20) + 1);
             return -1;
         },
         1,
         {"Init Regedit Entry Failure: " + registry + ": larger than the 64 MiB"}},
        {"registry file of binary bytes",
         [](const std::string& root) {
             std::string junk;
             for (int i = 0; i < 4096; ++i) junk.push_back(static_cast<char>((i * 37) % 256));
             WriteFileText(root + "/registry.ini", junk);
             return -1;
         },
         1,
         {"Init Regedit Entry Failure: " + registry +
          ": no section [HKEY_LOCAL_MACHINE\\SOFTWARE\\Quenlow]"}},
        {"registry file locked by another process",
         [](const std::string& root) {
             Standard(root, kGoodConfig);
             const int fd = ::open((root + "/registry.ini").c_str(), O_RDONLY | O_CLOEXEC);
             if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) ADD_FAILURE() << "no lock";
             return fd;
         },
         1,
         {"Init Regedit Entry Failure: " + registry + ": locked by another process"}},
        // Read all the same: the device stays findable, and takes on no change.
        {"registry file without write permission",
         [](const std::string& root) {
             Standard(root, kGoodConfig);
             ::chmod((root + "/registry.ini").c_str(), 0444);
             return -1;
         },
         0,
         {"warning: Init Regedit Entry Failure: " + registry +
          ": this process may not write it: searches are answered, no SetAddress is acted on "
          "until it can be written"}},
        {"no installPath",
         [](const std::string& root) {
             WriteFileText(root + "/registry.ini", kRegistryHead + "other=1\r\n");
             return -1;
         },
         0,
         {"warning: Init Get installPath failure: the configuration is read from c:\\config.ini",
          "warning: configuration file ROOT/c/config.ini: No such file or directory: the "
          "defaults apply",
          "warning: netIds is empty"}},
        {"installPath that climbs out of the root",
         [](const std::string& root) {
             WriteFileText(root + "/registry.ini",
                           kRegistryHead + "installPath=C:\\..\\..\\..\\etc\\\r\n");
             return -1;
         },
         0,
         {"warning: configuration file ROOT/c/etc/config.ini: No such file or directory"}},
        {"config.ini of 64 MiB and one byte",
         [](const std::string& root) {
             Standard(root, "");
             Sparse(root + "/c/korvane/config.ini", (off_t{64} << 20) + 1);
             return -1;
         },
         0,
         {"warning: configuration file " + config + ": larger than the 64 MiB"}},
        {"config.ini that links to /dev/zero",
         [](const std::string& root) {
             Standard(root, "");
             fs::remove(root + "/c/korvane/config.ini");
             return ::symlink("/dev/zero", (root + "/c/korvane/config.ini").c_str()) - 1;
         },
         0,
         {"warning: configuration file " + config + ": not a regular file: the defaults apply"}},
        {"UTF-16 config.ini with an odd byte count and a port that is no number",
         [](const std::string& root) {
             std::string text = "\xFF\xFE";
             for (const char c : std::string("[service]\r\nudpport=abc\r\nnetIds=kv0\r\n")) {
                 text.push_back(c);
                 text.push_back('\0');
             }
             text.push_back('!');
             Standard(root, text);
             return -1;
         },
         0,
         {"warning: udpport \"abc\" is not a port of 1-65535: any free port is bound"}},
        {"config.ini with a megabyte-long line, a port too large and an unknown adapter",
         [](const std::string& root) {
             Standard(root, std::string(1 << 20, 'x') +
                                "\r\n[service]\r\nudpport=70000\r\nnetIds=nothere\r\n");
             return -1;
         },
         0,
         {"warning: udpport \"70000\" is not a port of 1-65535: port 4464 is bound",
          "warning: netIds \"nothere\" matches no adapter yet: searches are answered once it "
          "appears (warned after 30 s)"}},
        {"device settings file and resolver file are FIFOs",
         [](const std::string& root) {
             Standard(root, kGoodConfig);
             fs::create_directories(root + "/d/encoder");
             ::mkfifo((root + "/d/encoder/NetSet.ini").c_str(), 0644);
             return ::mkfifo((root + "/resolv.conf").c_str(), 0644) - 1;
         },
         0,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string root = dir.Path();
        const int held = c.setup(root);
        int status = 0;
        // SIGTERM after 2 s; SIGKILL 20 s later would mean it did not stop.
        const std::string out = RunShell(
            "KORVANE_ROOT='" + root + "' KORVANE_RESOLV_CONF='" + root +
                "/resolv.conf' timeout --preserve-status -k 20 2 " + kCtl + " responder 2>&1",
            &status);
        if (held >= 0) ::close(held);
        ASSERT_TRUE(WIFEXITED(status)) << status << out;
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << out;
        for (const std::string& message : c.messages) {
            EXPECT_NE(out.find("korvanectl: "), std::string::npos) << out;
            EXPECT_NE(out.find(Replace(message, "ROOT", root)), std::string::npos)
                << "missing: " << message << "\nin: " << out;
        }
        if (fs::exists(root + "/d/encoder/NetSet.ini")) {
            EXPECT_TRUE(fs::is_fifo(root + "/d/encoder/NetSet.ini"));
        }
    }
}

}  // namespace
}  // namespace korvane::test
