// SPDX-License-Identifier: MIT
// libFuzzer target: any file content, read and edited through the profile layer, never crashes,
// never writes past a buffer, and an edit is read back as written.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/profile_files.h"

namespace {

std::string FuzzFile() {
    static const std::string path = [] {
        char dir[] = "/tmp/korvane-fuzz-XXXXXX";
        if (mkdtemp(dir) == nullptr) std::abort();
        return std::string(dir) + "/f.ini";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = FuzzFile();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    korvane::platform::CPosixProfileFiles profiles;
    char narrow[16];
    std::memset(narrow, 0x7F, sizeof narrow);
    const std::uint32_t n =
        profiles.GetPrivateProfileStringA("s", "k", "d", narrow, 8, path.c_str());
    if (n > 7 || narrow[n] != '\0' || narrow[8] != 0x7F) std::abort();
    char16_t wide[8];
    const std::u16string widePath(path.begin(), path.end());
    const std::uint32_t w = profiles.GetPrivateProfileStringW(u"Device 0", u"DeviceName", u"", wide,
                                                              8, widePath.c_str());
    if (w > 7 || wide[w] != u'\0') std::abort();
    profiles.GetPrivateProfileIntW(u"s", u"Status", 0, widePath.c_str());
    if (profiles.WritePrivateProfileStringA("s", "k", "v1", path.c_str())) {
        char back[8] = {};
        profiles.GetPrivateProfileStringA("s", "k", "", back, sizeof back, path.c_str());
        if (std::strcmp(back, "v1") != 0) std::abort();
    }
    return 0;
}
