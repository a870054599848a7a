// SPDX-License-Identifier: MIT
#pragma once

#include <ctime>
#include <string>

#include "platform/profile_files.h"

namespace korvane {

// Where the programs keep their record: a section of the version file that the encoder
// software shares.
inline constexpr char16_t kVersionSection[] = u"Kvn";
inline constexpr char16_t kVersionFile[] = u"d:\\encoder\\version.ini";

// Records which version runs, when it was built and when it started, in a version INI file
// shared with the encoder software. Nothing is ever read back.
class CGlobalVersion {
public:
    CGlobalVersion() = delete;

    // Writes "version", "buildtime" and "uptime" into `section` of `file`; every other key and
    // section stays. Failed writes go unnoticed and nothing reaches the caller.
    static void WriteVersionRecord(platform::IProfileFiles& profiles, std::u16string section,
                                   std::u16string version, std::u16string file);

    // The compiler's date ("Mmm dd yyyy") and time ("hh:mm:ss") texts as "%04d-%02d-%02d %s".
    // A month name that is not one of the twelve gives month 00; a missing day or year gives 0.
    static std::u16string FormatBuildTime(const char* date, const char* time);

    // `when` in local time as "%Y-%m-%d %H:%M:%S".
    static std::u16string FormatLocalTime(std::time_t when);
};

}  // namespace korvane
