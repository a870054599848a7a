// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "tests/support/process.h"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// In octal, as ls and stat show it.
std::string Mode(const fs::path& path) {
    std::ostringstream text;
    text << std::oct << static_cast<unsigned>(fs::status(path).permissions());
    return text.str();
}

// The clean-up makes read-only entries writable so that it can remove them; what a link inside
// the folder points at lies outside the test's own files and keeps its mode. A masked systemd
// unit copied into a folder links to /dev/null, a config file of a test may link to /dev/zero.
TEST(TempDirTest, CleanUpRemovesLinksAndLeavesTheirTargetsAlone) {
    struct Case {
        const char* name;
        bool directory;
    };
    for (const Case& c : {Case{"file", false}, Case{"folder", true}}) {
        SCOPED_TRACE(c.name);
        const CTempDir outside;
        ASSERT_FALSE(outside.Path().empty());
        const fs::path target = outside.File("target");
        if (c.directory) {
            fs::create_directory(target);
        } else {
            WriteFileText(target.string(), "outside\n");
        }
        const fs::perms readOnly = fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::others_read;
        fs::permissions(target, readOnly);
        const std::string before = Mode(target);

        std::string link;
        {
            const CTempDir inside;
            ASSERT_FALSE(inside.Path().empty());
            link = inside.File("link");
            std::error_code error;
            if (c.directory) {
                fs::create_directory_symlink(target, link, error);
            } else {
                fs::create_symlink(target, link, error);
            }
            if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
        }

        std::error_code error;
        EXPECT_FALSE(fs::exists(fs::symlink_status(link, error))) << link;
        EXPECT_FALSE(fs::exists(fs::path(link).parent_path(), error));
        EXPECT_EQ(Mode(target), before);
        EXPECT_TRUE(fs::exists(target));
        if (!c.directory) {
            EXPECT_EQ(ReadFileText(target.string()), "outside\n");
        }
        // Writable again, so that `outside` can remove it.
        fs::permissions(target, fs::perms::owner_all);
    }
}

TEST(TempDirTest, CleanUpRemovesReadOnlyEntries) {
    std::string path;
    {
        const CTempDir dir;
        ASSERT_FALSE(dir.Path().empty());
        path = dir.Path();
        fs::create_directory(dir.File("sealed"));
        WriteFileText(dir.File("sealed/data"), "inside\n");
        WriteFileText(dir.File("top"), "inside\n");
        for (const char* name : {"sealed/data", "top"}) {
            fs::permissions(dir.File(name), fs::perms::owner_read);
        }
        fs::permissions(dir.File("sealed"), fs::perms::owner_read | fs::perms::owner_exec);
    }
    std::error_code error;
    EXPECT_FALSE(fs::exists(path, error)) << path;
}

}  // namespace
}  // namespace korvane::test
