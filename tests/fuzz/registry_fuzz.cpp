// SPDX-License-Identifier: MIT
// libFuzzer target: registry.ini with any content. The first byte picks raw bytes or a text
// built from registry-like pieces (each further byte picks one). Every key that opens must
// answer each value query with a whole NUL-terminated UTF-16 string that fits the buffer, report
// the size it needs when it does not fit, and give the same data in a buffer of that size.
// The first byte also picks the key and the value asked for.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/profile_files.h"
#include "platform/posix/registry_file.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/process.h"

namespace {

using korvane::fuzz::Require;

constexpr std::string_view kPieces[] = {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\k]",
                                        "[hkey_local_machine\\software\\K\\]",
                                        "\n",
                                        "\r\n",
                                        "Name=",
                                        "installPath=",
                                        "eth0",
                                        "d:\\a\\",
                                        "=",
                                        "\"",
                                        "[",
                                        "]",
                                        "\\",
                                        " ",
                                        ";",
                                        "\xC3\xA9",
                                        "\xFF\xFE",
                                        "[HKEY_LOCAL_MACHINE\\SOFTWARE]",
                                        "x"};
constexpr std::u16string_view kPaths[] = {
    u"SOFTWARE\\k", u"software\\K\\", u"SOFTWARE", u"\\", u"", u"SOFTWARE\\k\\\\"};
constexpr std::u16string_view kNames[] = {u"Name", u"installPath", u"x", u"", u"NAME"};

struct Root {
    korvane::test::CTempDir folder{"/dev/shm"};
    korvane::platform::CPosixProfileFiles profiles;
    korvane::platform::CRegistryFile registry{profiles,
                                              korvane::platform::HostConfig{folder.Path(), {}}};
};

void CheckAnswer(bool ok, const std::vector<std::uint8_t>& buffer, std::uint32_t size) {
    if (!ok) return;
    Require(size >= 2 && size % 2 == 0 && size <= buffer.size(), "a whole UTF-16 string");
    Require(buffer[size - 1] == 0 && buffer[size - 2] == 0, "terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Root root;
    if (size == 0) return 0;
    std::string text;
    if (data[0] % 2 == 0) {
        text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    } else {
        for (std::size_t i = 1; i < size; ++i) text += kPieces[data[i] % std::size(kPieces)];
    }
    korvane::test::WriteFileText(root.registry.FilePath(), text);

    // One key and one value per input: every query reads the whole file again.
    {
        const std::u16string_view path = kPaths[(data[0] / 2) % std::size(kPaths)];
        const std::u16string_view name = kNames[(data[0] / 16) % std::size(kNames)];
        const auto opened =
            root.registry.OpenLocalMachineKey(path, korvane::platform::RegistryView::Bits64);
        if (!opened) return 0;
        const auto& key = *opened;
        {
            std::vector<std::uint8_t> small(4);
            std::uint32_t needed = 0;
            const bool fits = key->QueryValue(name, small, needed);
            CheckAnswer(fits, small, needed);
            std::vector<std::uint8_t> large(1 << 16);
            std::uint32_t got = 0;
            const bool present = key->QueryValue(name, large, got);
            CheckAnswer(present, large, got);
            if (fits) Require(present && got == needed, "the same answer in any buffer");
            if (!present) return 0;
            if (!fits) Require(needed == got, "a short buffer is told the size it needs");
            std::vector<std::uint8_t> exact(got);
            std::uint32_t again = 0;
            Require(key->QueryValue(name, exact, again) && again == got, "fits its own size");
            Require(std::equal(exact.begin(), exact.end(), large.begin()), "the same data");
        }
    }
    return 0;
}
