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
    std::string error;
    ASSERT_TRUE(store.CreateFolders(dir.File("a/b/c"), error)) << error;
    const std::string path = dir.File("a/b/c/config.ini");
    ASSERT_TRUE(store.WriteWholeFile(path, "[service]\n", false, error)) << error;
    EXPECT_EQ(ReadFileText(path), "[service]\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644U);

    EXPECT_FALSE(store.WriteWholeFile(path, "other", false, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(ReadFileText(path), "[service]\n");

    ASSERT_TRUE(store.WriteWholeFile(path, "replaced", true, error)) << error;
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
    std::string error;
    EXPECT_FALSE(store.CreateFolders(dir.File("file/sub"), error));
    EXPECT_NE(error.find(dir.File("file")), std::string::npos) << error;
    EXPECT_FALSE(store.WriteWholeFile(dir.File("missing/x.ini"), "x", false, error));
}

}  // namespace
}  // namespace korvane::platform
