// SPDX-License-Identifier: MIT
#include "platform/posix/file_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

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
    // Links are followed: the kind is that of the target.
    EXPECT_EQ(store.Kind(dir.File("link")), FileKind::Regular);
    EXPECT_EQ(store.Kind(dir.File("folder")), FileKind::Other);
    EXPECT_EQ(store.Kind(dir.File("absent")), FileKind::Missing);
    // The system reports a path below a regular file as "not a directory" instead of "no such
    // file", yet it counts as missing as well.
    EXPECT_EQ(store.Kind(dir.File("file/below")), FileKind::Missing);
}

TEST(FileStoreTest, WritesNewFilesWholeAndReplacesOnlyWhenTold) {
    CTempDir dir;
    CPosixFileStore store;
    // All three levels are made in one call. This has to come before the write, which creates no
    // folders itself.
    const Outcome folders = store.CreateFolders(dir.File("a/b/c"));
    ASSERT_TRUE(folders) << folders.reason();
    const std::string path = dir.File("a/b/c/config.ini");
    const Outcome written = store.WriteWholeFile(path, "[service]\n", false);
    ASSERT_TRUE(written) << written.reason();
    EXPECT_EQ(ReadFileText(path), "[service]\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: everyone may read the finished
    // file, only the owner may write it.
    EXPECT_EQ(info.st_mode & 0777, 0644U);

    // With false as the last argument an existing file is a failure, and its content stays as it
    // was.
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
    // The reason must name the target the caller asked for. The temporary path would not match,
    // since its file name begins with a dot.
    const Outcome written = store.WriteWholeFile(dir.File("missing/x.ini"), "x", false);
    EXPECT_FALSE(written);
    EXPECT_NE(written.reason().find(dir.File("missing/x.ini")), std::string::npos)
        << written.reason();
}

// Hidden files are included, so a leftover temporary file shows up in the comparison. The set
// makes the order of the directory listing irrelevant.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(FileStoreTest, TheTemporaryFileHasOneNameBesideTheTarget) {
    // A dot goes before the file name and ".korvane-new" after it, in the same folder, so that
    // putting the file in place never crosses file systems. Both kinds of slash end the folder
    // part, and a bare name stays bare.
    EXPECT_EQ(TemporaryPathFor("/r/d/encoder/NetSet.ini"), "/r/d/encoder/.NetSet.ini.korvane-new");
    EXPECT_EQ(TemporaryPathFor("C:\\korvane\\config.ini"), "C:\\korvane\\.config.ini.korvane-new");
    EXPECT_EQ(TemporaryPathFor("registry.ini"), ".registry.ini.korvane-new");
    // However long the file's own name, the temporary one stays within a name's limit.
    EXPECT_LE(TemporaryPathFor("/r/" + std::string(300, 'n')).size(), 3 + 255U);
}

// What a write killed part-way leaves beside its target, in every shape it can take, is taken
// over or removed by the next write, and nothing outside the folder is touched through it.
TEST(FileStoreTest, WhatAKilledWriteLeftIsReplacedByTheNextWrite) {
    // leave builds the leftover at the temporary path and may use the outside folder. targetExists
    // says that it also puts a finished target in place.
    struct Case {
        std::string name;
        std::function<void(const CTempDir&, const std::string& temporary)> leave;
        bool targetExists;
    };
    const Case cases[] = {
        {"half a file",
         [](const CTempDir&, const std::string& t) { WriteFileText(t, "[Device 0]\nDevi"); },
         false},
        {"a link out of the folder",
         [](const CTempDir& outside, const std::string& t) {
             // A write that opened the temporary name and followed the link would overwrite this
             // file, which is why its content is checked after the write.
             WriteFileText(outside.File("victim"), "outside");
             std::filesystem::create_symlink(outside.File("victim"), t);
         },
         false},
        {"a pipe",
         [](const CTempDir&, const std::string& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0644), 0); },
         false},
        // Killed between putting the file in place and removing the temporary name.
        {"a second name of the finished file",
         [](const CTempDir&, const std::string& t) {
             // The target is worked out from the folder of the temporary path, so the name here
             // must stay the same as the one the loop below uses.
             const std::string target = t.substr(0, t.rfind('/')) + "/config.ini";
             WriteFileText(target, "finished");
             // Both names now lead to the same data, so writing through the temporary one would
             // damage the finished file.
             std::filesystem::create_hard_link(target, t);
         },
         true},
    };
    for (const Case& c : cases) {
        // Fresh folders for each combination keep one leftover from affecting the next.
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(c.name + (replace ? ", replacing" : ", not replacing"));
            CTempDir dir;
            CTempDir outside;
            CPosixFileStore store;
            const std::string path = dir.File("config.ini");
            const std::string temporary = TemporaryPathFor(path);
            c.leave(outside, temporary);
            const Outcome written = store.WriteWholeFile(path, "[service]\n", replace);
            // The only combination that is refused: a finished target and no permission to replace
            // it. The leftover name must be gone even then.
            if (c.targetExists && !replace) {
                EXPECT_FALSE(written);
                EXPECT_EQ(ReadFileText(path), "finished") << "never written through its other name";
                EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"config.ini"});
            } else {
                ASSERT_TRUE(written) << written.reason();
                EXPECT_EQ(ReadFileText(path), "[service]\n");
                EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"config.ini"});
            }
            // Only the link case creates this file; for the others there is nothing to compare.
            if (std::filesystem::exists(outside.File("victim"))) {
                EXPECT_EQ(ReadFileText(outside.File("victim")), "outside");
            }

            // The same shapes left beside a file that is complete are removed alone.
            std::filesystem::remove(path);
            WriteFileText(path, "complete");
            // Making the link, the pipe or the second name fails if the temporary name is taken,
            // so this relies on the write above having cleared it.
            c.leave(outside, temporary);
            const Outcome removed = store.RemoveLeftover(path);
            ASSERT_TRUE(removed) << removed.reason();
            EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"config.ini"});
            // In the second-name case leave has just rewritten the target as "finished"; in the
            // others "complete" must survive the removal.
            EXPECT_EQ(ReadFileText(path), c.targetExists ? "finished" : "complete");
            EXPECT_TRUE(store.RemoveLeftover(path)) << "nothing left is no failure";
        }
    }
}

// A write of the same file that holds the temporary file is neither waited for nor spoilt.
TEST(FileStoreTest, AWriteUnderWayElsewhereIsLeftAlone) {
    CTempDir dir;
    CPosixFileStore store;
    const std::string path = dir.File("NetSet.ini");
    const std::string temporary = TemporaryPathFor(path);
    WriteFileText(temporary, "being written");
    const int held = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // The lock is what marks a write as still running: the leftovers in the test above carry none
    // and are taken over. It works within one process because the store opens the file separately.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Both calls finish before the first check runs. Permission to replace the target does not
    // override the other write.
    for (const Outcome& refused :
         {store.WriteWholeFile(path, "mine", true), store.RemoveLeftover(path)}) {
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.reason(), path + ": another write of it is under way");
    }
    EXPECT_EQ(ReadFileText(temporary), "being written");
    // The refused write must not have gone round the lock and created the target directly.
    EXPECT_FALSE(std::filesystem::exists(path));
    ::close(held);
    // Closing the descriptor released the lock, so the same file is now a mere leftover and the
    // write takes it over.
    const Outcome written = store.WriteWholeFile(path, "mine", false);
    ASSERT_TRUE(written) << written.reason();
    EXPECT_EQ(ReadFileText(path), "mine");
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST(FileStoreTest, ReadsWholeRegularFilesWithinTheLimitOnly) {
    CTempDir dir;
    CPosixFileStore store;
    WriteFileText(dir.File("file"), "12345");
    std::filesystem::create_directory(dir.File("folder"));
    // The pipe has no writer, so a read that did not check the file type first could wait forever.
    ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0644), 0);
    // The limit is inclusive: five bytes pass with a limit of 5 and fail with a limit of 4 below.
    const Result<std::string> whole = store.ReadWholeFile(dir.File("file"), 5);
    ASSERT_TRUE(whole) << whole.reason();
    EXPECT_EQ(*whole, "12345");
    struct Case {
        std::string name;
        std::size_t limit;
        std::string reason;
    };
    const Case cases[] = {
        {"file", 4, dir.File("file") + ": larger than 4 bytes"},
        {"folder", 100, dir.File("folder") + ": "},
        {"pipe", 100, dir.File("pipe") + ": not a regular file"},
        {"absent", 100, dir.File("absent") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        const Result<std::string> read = store.ReadWholeFile(dir.File(c.name), c.limit);
        // Fatal, because the next line asks for a reason, which only a failed read has to give.
        ASSERT_FALSE(read) << c.name;
        // rfind with position 0 tests for a prefix. That lets the folder case fix only the path
        // and the colon and leave the rest of the message open.
        EXPECT_EQ(read.reason().rfind(c.reason, 0), 0U) << read.reason();
    }
}

}  // namespace
}  // namespace korvane::platform
