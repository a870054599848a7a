// SPDX-License-Identifier: MIT
#include "common/version_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>

#include "base/utf.h"
#include "platform/host_services.h"
#include "tests/support/env_scope.h"
#include "tests/support/process.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// The inputs have the form of `__DATE__` and `__TIME__`. Year, month and day come out zero-padded
// to fixed widths, so year 999 becomes "0999" and the texts sort in time order.
TEST(BuildTime, CompilerTextsGiveYearMonthDayAndTime) {
    struct Case {
        const char* date;
        const char* time;
        const char* expected;
    };
    const Case cases[] = {
        {"Feb 17 2014", "10:15:27", "2014-02-17 10:15:27"},
        {"Feb  7 2014", "09:05:01", "2014-02-07 09:05:01"},  // single-digit day, space-padded
        {"Jan  1 2020", "00:00:00", "2020-01-01 00:00:00"},
        {"Dec 31 1999", "23:59:59", "1999-12-31 23:59:59"},
        {"Sep  9  999", "12:00:00", "0999-09-09 12:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(CGlobalVersion::FormatBuildTime(c.date, c.time)), c.expected) << c.date;
    }
}

// Day and year stay fixed so that only the month lookup can fail; names[0], "Jan", must give 01,
// hence `i + 1`.
TEST(BuildTime, EveryMonthNameGivesItsNumber) {
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        const std::string date = std::string(names[i]) + " 15 2021";
        char expected[32];
        std::snprintf(expected, sizeof expected, "2021-%02d-15 08:00:00", i + 1);
        EXPECT_EQ(Narrow(CGlobalVersion::FormatBuildTime(date.c_str(), "08:00:00")), expected);
    }
}

// A part that cannot be read stays 0 while the others still count: "Foo  3 2014" loses only its
// month. In the overlong word the cut piece is no month name, and the letters left over stop the
// day and year from being read, so all three are 0.
TEST(BuildTime, TextsOutsideTheCompilersFormStayInsideTheirBuffers) {
    struct Case {
        const char* date;
        const char* expected;
    };
    const Case cases[] = {
        {"Foo  3 2014", "2014-00-03 01:02:03"},  // not a month: 00
        {"", "0000-00-00 01:02:03"},             // nothing read: all 0, month 00
        {"Feb", "0000-02-00 01:02:03"},          // day and year missing
        // A first word longer than the month buffer is cut, not written past the buffer.
        {"Februaryyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy 7 2014", "0000-00-00 01:02:03"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(CGlobalVersion::FormatBuildTime(c.date, "01:02:03")), c.expected)
            << c.date;
    }
}

class ZoneTest : public ::testing::Test {
protected:
    // The scope must end before tzset(), which reads TZ again. Left to the member's own
    // destructor, it would end after TearDown(), with no tzset() to follow.
    void TearDown() override {
        zone.reset();
        tzset();
    }
    // May be called repeatedly within a test; tzset() comes last so that the C library takes up
    // the new TZ before the next conversion.
    void Use(const char* name) {
        zone.reset();
        zone.emplace("TZ", name);
        tzset();
    }
    std::optional<test::CEnvScope> zone;
};

TEST_F(ZoneTest, UpTimeIsLocalTime) {
    Use("UTC0");
    EXPECT_EQ(Narrow(CGlobalVersion::FormatLocalTime(1393661109)), "2014-03-01 08:05:09");
    EXPECT_EQ(Narrow(CGlobalVersion::FormatLocalTime(0)), "1970-01-01 00:00:00");
    // POSIX TZ offsets count westward, so -8 means UTC+8: 10:05:27 UTC reads 18:05:27.
    Use("CST-8");  // eight hours east of UTC
    EXPECT_EQ(Narrow(CGlobalVersion::FormatLocalTime(1392631527)), "2014-02-17 18:05:27");
}

// A device started after January 2038, where a 32-bit time_t (armhf, x86 Windows by default)
// has wrapped to 1901.
TEST_F(ZoneTest, UpTimePastTheYear2038) {
    Use("UTC0");
    // Held as 64-bit so the table itself is exact on every platform. Narrowed to 32 bits,
    // 4294967296 would become 0 and read as 1970.
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {2147483647, "2038-01-19 03:14:07"},  // the last second of a 32-bit time_t
        {2147483648, "2038-01-19 03:14:08"},
        {4294967296, "2106-02-07 06:28:16"},  // past 32 unsigned bits too
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrow(CGlobalVersion::FormatLocalTime(static_cast<std::time_t>(c.seconds))),
                  c.text);
    }
}

#ifndef _WIN32
// The record written through the host's profile layer and its drive mapping (POSIX maps drive
// paths below the device root; Windows writes the real drive).
class VersionRecordFile : public ::testing::Test {
protected:
    // Declaration order matters: `root` and `profiles` are initialised from `dir`.
    test::CTempDir dir;
    const fs::path root = dir.Path();
    std::unique_ptr<platform::IProfileFiles> profiles =
        std::move(platform::CreateHostServices({dir.Path(), {}})->profiles);

    // The default "<absent>" tells a missing key or section from one with an empty value. The size
    // passed is in char16_t units, not bytes.
    std::string Read(const char16_t* section, const char16_t* key) {
        char16_t buffer[128] = {};
        profiles->GetPrivateProfileStringW(section, key, u"<absent>", buffer, 128, kFile);
        return Narrow(buffer);
    }

    // With the mapping this is `root / "d" / "encoder" / "version.ini"`, the path the tests use to
    // prepare and check the file directly.
    static constexpr char16_t kFile[] = u"d:\\encoder\\version.ini";
};

TEST_F(VersionRecordFile, WritesTheThreeKeysAndKeepsEverythingElse) {
    fs::create_directories(root / "d" / "encoder");
    const fs::path file = root / "d" / "encoder" / "version.ini";
    {
        // Binary mode keeps the CR LF pairs as written, and the enclosing block closes the stream
        // so the contents are on disk before the record is written.
        std::ofstream out(file, std::ios::binary);
        out << "[Encoder]\r\nversion=9.9\r\nname=box\r\n[Kvn]\r\nversion=1.0.0\r\nnote=kept\r\n";
    }
    // Taken on both sides of the write to bracket `uptime`. Stamps have whole seconds, so all
    // three may be equal, hence GE and LE. Comparing them as strings works because the fields are
    // fixed-width and run from year to second.
    const std::string before = Narrow(CGlobalVersion::FormatLocalTime(std::time(nullptr)));
    CGlobalVersion::WriteVersionRecord(*profiles, u"Kvn", u"2.2.2", kFile);
    const std::string after = Narrow(CGlobalVersion::FormatLocalTime(std::time(nullptr)));

    EXPECT_EQ(Read(u"Kvn", u"version"), "2.2.2");
    EXPECT_EQ(Read(u"Kvn", u"note"), "kept");
    EXPECT_EQ(Read(u"Encoder", u"version"), "9.9");
    EXPECT_EQ(Read(u"Encoder", u"name"), "box");

    // The month part refuses 00, which is what FormatBuildTime gives for a month name it does not
    // know.
    const std::regex stamp(R"(\d{4}-(0[1-9]|1[0-2])-[0-3]\d [0-2]\d:[0-5]\d:[0-5]\d)");
    const std::string buildTime = Read(u"Kvn", u"buildtime");
    EXPECT_TRUE(std::regex_match(buildTime, stamp)) << buildTime;
    EXPECT_LE(buildTime, after);  // built before it ran
    const std::string upTime = Read(u"Kvn", u"uptime");
    EXPECT_TRUE(std::regex_match(upTime, stamp)) << upTime;
    EXPECT_GE(upTime, before);
    EXPECT_LE(upTime, after);
    // Compares raw bytes, which Read() cannot do: the section ahead of the edited one must keep
    // its order and line ends.
    EXPECT_THAT(test::ReadFileText(file),
                ::testing::StartsWith("[Encoder]\r\nversion=9.9\r\nname=box\r\n"));
}

TEST_F(VersionRecordFile, CreatesTheFileInAnExistingFolder) {
    fs::create_directories(root / "d" / "encoder");
    CGlobalVersion::WriteVersionRecord(*profiles, u"Kvn", u"2.2.2", kFile);
    // Fatal, since the reads below mean nothing without the file.
    ASSERT_TRUE(fs::exists(root / "d" / "encoder" / "version.ini"));
    EXPECT_EQ(Read(u"Kvn", u"version"), "2.2.2");
    // Each start overwrites the keys.
    CGlobalVersion::WriteVersionRecord(*profiles, u"Kvn", u"3.0", kFile);
    EXPECT_EQ(Read(u"Kvn", u"version"), "3.0");
}

// The write must not create folders, not even the one standing for the drive, and the failure must
// not escape as an exception.
TEST_F(VersionRecordFile, AMissingFolderLeavesNoFileAndReturns) {
    CGlobalVersion::WriteVersionRecord(*profiles, u"Kvn", u"2.2.2", kFile);
    EXPECT_FALSE(fs::exists(root / "d" / "encoder"));
    EXPECT_FALSE(fs::exists(root / "d"));
    EXPECT_EQ(Read(u"Kvn", u"version"), "<absent>");
}

#endif

}  // namespace
}  // namespace korvane
