// SPDX-License-Identifier: MIT
// korvanectl.exe as a Windows program, under Wine in the suite's private namespace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/win32/console_text.h"
#include "tests/support/process.h"
#include "tests/support/raw_udp.h"

namespace {

using korvane::test::RunProgram;

constexpr const char* kCtl = KORVANECTL_PATH;

TEST(KorvanectlExe, VersionAndUsageKeepTheirExitCodes) {
    const auto version = RunProgram({kCtl, "--version"});
    EXPECT_EQ(version.ExitCode(), 0);
    EXPECT_EQ(version.out, "korvanectl 2.2.2\r\n") << "text streams end lines the Windows way";
    EXPECT_EQ(RunProgram({kCtl}).ExitCode(), 2);
    EXPECT_EQ(RunProgram({kCtl, "search", "--wait", "-1"}).ExitCode(), 2);
}

// Redirected, the message leaves as the UTF-8 bytes the program holds.
TEST(KorvanectlExe, AllPortsTakenIsAFailureWithTheMessageInUtf8) {
    std::vector<std::unique_ptr<korvane::test::CRawUdp>> holders;
    for (int port : {5000, 5100, 5203, 5309, 5418, 5530, 5645, 5763, 5884, 6008, 6135,
                     6265, 6398, 6534, 6673, 6815, 6960, 7108, 7259, 7413, 7570, 7730}) {
        holders.push_back(
            std::make_unique<korvane::test::CRawUdp>(static_cast<std::uint16_t>(port)));
    }
    const auto run = RunProgram({kCtl, "search", "--wait", "0"});
    EXPECT_EQ(run.ExitCode(), 1);
    EXPECT_NE(run.err.find("无法通信端口"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST(ConsoleText, OnlyWholeCharactersLeaveForTheConsole) {
    struct Case {
        std::string bytes;
        std::size_t whole;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xE4", 1},          // the lead of a three-byte character
        {"a\xE4\xB8", 1},      // two of its three
        {"a\xE4\xB8\xAD", 4},  // all of it
        {"\xF0\x9F\x98", 0},   // three of four
        {"\xF0\x9F\x98\x80", 4},
        {"a\xC3", 1},
        {"a\xC3\xA9", 3},
        {"a\x80", 2},  // a stray continuation byte holds nothing back
        {"a\xFF", 2},  // nor a byte that no character starts with
        {"a\xC0", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(korvane::platform::WholeUtf8Prefix(c.bytes), c.whole)
            << ::testing::PrintToString(c.bytes);
    }
}

}  // namespace
