// SPDX-License-Identifier: MIT
#include "platform/posix/file_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/process.h"

namespace korvane::platform {
namespace {

using test::CTempDir;
using test::ReadFileText;
using test::WriteFileText;

TEST(FileStoreTest, KindTellsRegularFilesFromMissingOnesAndEverythingElse) {
    CTempDir dir;
    CPosixFileStore store;
    WriteFileText(dir.File("file"), "x");
    std::filesystem::create_symlink(dir.File("file"), dir.File("link"));
    std::filesystem::create_directory(dir.File("folder"));
    EXPECT_EQ(store.Kind(dir.File("file")), FileKind::Regular);
    EXPECT_EQ(store.Kind(dir.File("link")), FileKind::Regular);
    EXPECT_EQ(store.Kind(dir.File("folder")), FileKind::Other);
    EXPECT_EQ(store.Kind(dir.File("absent")), FileKind::Missing);
    EXPECT_EQ(store.Kind(dir.File("file/below")), FileKind::Missing);
}

TEST(FileStoreTest, WritesNewFilesWholeAndReplacesOnlyWhenTold) {
    CTempDir dir;
    CPosixFileStore store;
    const Outcome folders = store.CreateFolders(dir.File("a/b/c"));
    ASSERT_TRUE(folders) << folders.reason();
    const std::string path = dir.File("a/b/c/config.ini");
    const Outcome written = store.WriteWholeFile(path, "[service]\n", false);
    ASSERT_TRUE(written) << written.reason();
    EXPECT_EQ(ReadFileText(path), "[service]\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644U);

    const Outcome refused = store.WriteWholeFile(path, "other", false);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.reason().find(path), std::string::npos) << refused.reason();
    EXPECT_EQ(ReadFileText(path), "[service]\n");

    const Outcome replaced = store.WriteWholeFile(path, "replaced", true);
    ASSERT_TRUE(replaced) << replaced.reason();
    EXPECT_EQ(ReadFileText(path), "replaced");
    // No temporary file stays behind either way.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("a/b/c")),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(FileStoreTest, FoldersThroughAFileFailWithTheReason) {
    CTempDir dir;
    CPosixFileStore store;
    WriteFileText(dir.File("file"), "x");
    const Outcome folders = store.CreateFolders(dir.File("file/sub"));
    EXPECT_FALSE(folders);
    EXPECT_NE(folders.reason().find(dir.File("file")), std::string::npos) << folders.reason();
    const Outcome written = store.WriteWholeFile(dir.File("missing/x.ini"), "x", false);
    EXPECT_FALSE(written);
    EXPECT_NE(written.reason().find(dir.File("missing/x.ini")), std::string::npos)
        << written.reason();
}

}  // namespace
}  // namespace korvane::platform
