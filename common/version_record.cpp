// SPDX-License-Identifier: MIT
#include "common/version_record.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/text_codec.h"

namespace korvane {
namespace {

constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

}  // namespace

std::u16string CGlobalVersion::FormatBuildTime(const char* date, const char* time) {
    char month[20] = {};
    int day = 0;
    int year = 0;
    // The width keeps an over-long first word inside the buffer, terminator included.
    if (date != nullptr) std::sscanf(date, "%19s %d %d", month, &day, &year);
    // An empty name would "occur" at offset 0 and pass for January.
    const char* found = month[0] != '\0' ? std::strstr(kMonths, month) : nullptr;
    const int monthNumber = found != nullptr ? static_cast<int>(found - kMonths) / 3 + 1 : 0;
    char head[48] = {};
    std::snprintf(head, sizeof head, "%04d-%02d-%02d ", year, monthNumber, day);
    return platform::AnsiToWide(head) + (time != nullptr ? platform::AnsiToWide(time) : u"");
}

// Every build keeps 64-bit times (the toolchains ask for them on 32-bit targets): a 32-bit
// one would record a start after January 2038 as 1901.
static_assert(sizeof(std::time_t) >= 8, "a device's times must hold past 2038");

std::u16string CGlobalVersion::FormatLocalTime(std::time_t when) {
    // Start-up runs this before any other thread exists, so the shared result of localtime is
    // safe here.
    const std::tm* local = std::localtime(&when);
    if (local == nullptr) return {};
    char text[64] = {};
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local) == 0) return {};
    return platform::AnsiToWide(text);
}

void CGlobalVersion::WriteVersionRecord(platform::IProfileFiles& profiles, std::u16string section,
                                        std::u16string version, std::u16string file) {
    try {
        profiles.WritePrivateProfileStringW(section.c_str(), u"version", version.c_str(),
                                            file.c_str());
        const std::u16string buildTime = FormatBuildTime(__DATE__, __TIME__);
        profiles.WritePrivateProfileStringW(section.c_str(), u"buildtime", buildTime.c_str(),
                                            file.c_str());
        const std::u16string upTime = FormatLocalTime(std::time(nullptr));
        profiles.WritePrivateProfileStringW(section.c_str(), u"uptime", upTime.c_str(),
                                            file.c_str());
    } catch (const std::bad_alloc&) {
        // Start-up goes on without the rest of the record.
    }
}

}  // namespace korvane
