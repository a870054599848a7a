// SPDX-License-Identifier: MIT
// The change log's file: lines added whole by programs that add at once, nothing ever read.
#include "platform/posix/append_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/support/process.h"

namespace korvane::platform {
namespace {

using test::CTempDir;
using test::ReadFileText;
using test::WriteFileText;

// Appends to log files through objects from CPosixAppendFiles and checks what ends up on disk,
// then checks how UserPlaceFrom picks a state folder, user and host. For the concurrent test, two
// forked children write numbered lines to one file; once both have exited, the parent parses the
// numbers from each line and rebuilds it with LineOf to compare. The other file tests cover the
// reasons for a failed open, the making of folders and the time an append takes on a huge file.
// The environment is passed in as a lookup function, so the process's own variables stay
// untouched.
constexpr int kLinesEach = 20000;

// Lines of many lengths, so that a write cut or mixed with another shows.
std::string LineOf(int writer, int i) {
    // The pad is i % 700 copies of 'a' for writer 0 or 'b' for writer 1: 699 of them at i = 699,
    // none at i = 700. The text depends on these two numbers alone, so the reader can rebuild it.
    return "{\"writer\":" + std::to_string(writer) + ",\"i\":" + std::to_string(i) + ",\"pad\":\"" +
           std::string(static_cast<std::size_t>(i % 700), 'a' + static_cast<char>(writer)) +
           "\"}\n";
}

void AddLines(const std::string& path, int writer) {
    // Opened after the fork, so the two writers share no descriptor and no file offset.
    CPosixAppendFiles files;
    auto file = files.OpenForAppend(path, false);
    // A gtest failure in a child would not reach the parent, so failures leave as exit codes: 2
    // for the open, 3 for an append.
    if (!file) _exit(2);
    for (int i = 0; i < kLinesEach; ++i) {
        if (!(*file)->Append(LineOf(writer, i))) _exit(3);
    }
}

TEST(AppendFileTest, TwoProgramsAddingAtOnceLoseNoLineAndMixNone) {
    CTempDir dir;
    const std::string path = dir.File("changes.jsonl");
    WriteFileText(path, "{\"earlier\":1}\n");
    std::vector<pid_t> writers;
    for (int writer = 0; writer < 2; ++writer) {
        // Both children start before either is waited for; waiting inside this loop would run them
        // one after the other.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            AddLines(path, writer);
            // Without this the child would go on into the parent's checks and the tests after
            // them.
            _exit(0);
        }
        writers.push_back(pid);
    }
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::istringstream text(ReadFileText(path));
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    EXPECT_EQ(line, "{\"earlier\":1}");
    std::map<int, std::set<int>> seen;
    std::map<int, int> last;  // each writer's lines keep their order
    last[0] = last[1] = -1;
    int lines = 0;
    while (std::getline(text, line)) {
        ++lines;
        int writer = -1, i = -1;
        // sscanf says nothing about text after the second number; the comparison with the rebuilt
        // line covers that.
        ASSERT_EQ(std::sscanf(line.c_str(), "{\"writer\":%d,\"i\":%d,", &writer, &i), 2) << line;
        ASSERT_TRUE(writer == 0 || writer == 1) << line;
        ASSERT_EQ(line + "\n", LineOf(writer, i)) << "a line cut or mixed";
        EXPECT_TRUE(seen[writer].insert(i).second);
        EXPECT_GT(i, last[writer]);
        last[writer] = i;
    }
    // A lost line lowers these counts, and a doubled one has already failed the insert above.
    EXPECT_EQ(lines, 2 * kLinesEach);
    EXPECT_EQ(seen[0].size(), static_cast<std::size_t>(kLinesEach));
    EXPECT_EQ(seen[1].size(), static_cast<std::size_t>(kLinesEach));
}

TEST(AppendFileTest, AFileThatCannotBeOpenedSaysWhyAndFoldersAreMadeOnlyWhenAsked) {
    CTempDir dir;
    CPosixAppendFiles files;
    const auto missing = files.OpenForAppend(dir.File("state/korvane/changes.jsonl"), false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.reason(),
              dir.File("state/korvane/changes.jsonl") + ": No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir.File("state")));

    auto made = files.OpenForAppend(dir.File("state/korvane/changes.jsonl"), true);
    ASSERT_TRUE(made) << made.reason();
    ASSERT_TRUE((*made)->Append("{}\n"));
    EXPECT_EQ(ReadFileText(dir.File("state/korvane/changes.jsonl")), "{}\n");

    const auto folder = files.OpenForAppend(dir.File("state"), false);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.reason(), dir.File("state") + ": Is a directory");
    WriteFileText(dir.File("plain"), "x");
    const auto below = files.OpenForAppend(dir.File("plain/korvane/changes.jsonl"), true);
    ASSERT_FALSE(below);
    EXPECT_NE(below.reason().find(dir.File("plain")), std::string::npos) << below.reason();

    // Root may write whatever the mode bits say, so 0444 would refuse it nothing.
    if (::geteuid() != 0) {
        WriteFileText(dir.File("locked"), "");
        ::chmod(dir.File("locked").c_str(), 0444);
        const auto locked = files.OpenForAppend(dir.File("locked"), false);
        ASSERT_FALSE(locked);
        EXPECT_EQ(locked.reason(), dir.File("locked") + ": Permission denied");
    }
}

TEST(AppendFileTest, AddingToALogOfAMillionLinesTakesNoLongerThanToAnEmptyOne) {
    CTempDir dir;
    // With the newline added below, a line is 300 bytes, the unit in which the big file's size is
    // counted.
    const std::string line(299, 'x');
    // A million lines' worth, without their disk space: whatever read the file would take long.
    const std::string big = dir.File("big.jsonl");
    const off_t size = 1000000LL * 300;
    { std::ofstream create(big); }
    ASSERT_EQ(::truncate(big.c_str(), size), 0);
    CPosixAppendFiles files;
    const auto timed = [&](const std::string& path) {
        // The time covers the open as well as the append, since old contents could be read in
        // either.
        const auto start = std::chrono::steady_clock::now();
        auto file = files.OpenForAppend(path, false);
        EXPECT_TRUE(file && (*file)->Append(line + "\n"));
        return std::chrono::steady_clock::now() - start;
    };
    const auto empty = timed(dir.File("empty.jsonl"));
    const auto full = timed(big);
    // If the small file takes 1 ms, the big one may take up to 24 ms; the fixed part absorbs
    // scheduling noise.
    EXPECT_LT(full, std::chrono::milliseconds(20) + 4 * empty);
    struct stat info {};
    ASSERT_EQ(::stat(big.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, size + 300) << "added at the end, nothing else touched";
}

TEST(AppendFileTest, TheStateFolderUserAndHostComeFromTheEnvironmentAsXdgSays) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string stateFolder, user;
    };
    // A relative XDG_STATE_HOME such as "state" is ignored in favour of HOME, USER goes before
    // LOGNAME, and with neither folder variable the state folder is empty.
    const Case cases[] = {
        {{{"XDG_STATE_HOME", "/srv/state"}, {"HOME", "/home/tech"}, {"USER", "tech"}},
         "/srv/state",
         "tech"},
        {{{"XDG_STATE_HOME", "state"}, {"HOME", "/home/tech"}, {"LOGNAME", "tl"}},
         "/home/tech/.local/state",
         "tl"},
        {{{"HOME", "/home/tech"}, {"USER", "tech"}, {"LOGNAME", "tl"}},
         "/home/tech/.local/state",
         "tech"},
        {{{"USER", "tech"}}, "", "tech"},
    };
    for (const Case& c : cases) {
        // Returns null for an unset name, as getenv does; the pointers lead into c.environment,
        // which outlives the call.
        const UserPlace place = UserPlaceFrom([&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        EXPECT_EQ(place.stateFolder, c.stateFolder);
        EXPECT_EQ(place.user, c.user);
        EXPECT_FALSE(place.host.empty());
    }
    // Nothing in the environment: the account's own name.
    const UserPlace bare = UserPlaceFrom([](const char*) -> const char* { return nullptr; });
    EXPECT_FALSE(bare.user.empty());
}

}  // namespace
}  // namespace korvane::platform
