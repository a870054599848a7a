// SPDX-License-Identifier: MIT
#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform {
namespace {

// Covers the step from a Windows-style name to a host path, and the building of the configuration
// that this step reads. The first test hands HostPath a ready HostConfig, the second gets one from
// HostConfigFrom and passes it on, and the third looks at HostConfigFrom alone. Lambdas stand in
// for the environment, so no test reads or changes the real one.
TEST(HostPath, MapsDriveNamesAndLeavesOthers) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A drive is one ASCII letter and a colon; digits, a bare colon and "é:" leave the name as it
    // is, backslashes included. The drive letter is lowered while the rest keeps its case. ".."
    // cannot climb above the drive's directory: "c:\\..\\..\\etc\\passwd" stays under /srv/kr/c.
    const std::vector<Case> cases = {
        {"D:\\encoder\\Encoder.cfg", "/srv/kr/d/encoder/Encoder.cfg"},
        {"d:\\encoder\\version.ini", "/srv/kr/d/encoder/version.ini"},
        {"c:\\config.ini", "/srv/kr/c/config.ini"},
        {"C:/Mixed\\Seps/x.ini", "/srv/kr/c/Mixed/Seps/x.ini"},
        {"c:\\", "/srv/kr/c/"},
        {"c:", "/srv/kr/c"},
        {"c:config.ini", "/srv/kr/c/config.ini"},
        {"c:sub\\config.ini", "/srv/kr/c/sub/config.ini"},
        {"c:\\dir\\", "/srv/kr/c/dir/"},
        {"c:\\a\\\\b\\.\\c.ini", "/srv/kr/c/a/b/c.ini"},
        {"c:\\a\\..\\b.ini", "/srv/kr/c/b.ini"},
        {"c:\\..\\..\\etc\\passwd", "/srv/kr/c/etc/passwd"},
        {"Z:\\Grüße\\ä.ini", "/srv/kr/z/Grüße/ä.ini"},
        {"/etc/korvane.ini", "/etc/korvane.ini"},
        {"relative/x.ini", "relative/x.ini"},
        {"relative\\x.ini", "relative\\x.ini"},
        {"x.ini", "x.ini"},
        {"\\\\server\\share\\x.ini", "\\\\server\\share\\x.ini"},
        {"\\x.ini", "\\x.ini"},
        {"1:\\x.ini", "1:\\x.ini"},
        {":\\x.ini", ":\\x.ini"},
        {"\xC3\xA9:\\x.ini", "\xC3\xA9:\\x.ini"},
        {"c", "c"},
        {"", ""},
    };
    const HostConfig config{"/srv/kr", {}};
    for (const Case& c : cases) {
        EXPECT_EQ(HostPath(config, c.in), c.out) << c.in;
    }
}

TEST(HostPath, RootComesFromTheConfiguration) {
    struct Case {
        std::optional<std::string> root;  // the variable as the program finds it
        std::string out;
    };
    // An empty variable counts as unset. Slashes at the end of the root are dropped before
    // joining, so "/" gives "/c/config.ini" with one slash.
    const std::vector<Case> cases = {
        {std::nullopt, "/var/lib/korvane/c/config.ini"},
        {"", "/var/lib/korvane/c/config.ini"},
        {"/srv/kr", "/srv/kr/c/config.ini"},
        {"/srv/kr//", "/srv/kr/c/config.ini"},
        {"/", "/c/config.ini"},
        {"relative/root", "relative/root/c/config.ini"},
    };
    for (const Case& c : cases) {
        const HostConfig config = HostConfigFrom([&c](const char* name) -> const char* {
            return std::string_view(name) == "KORVANE_ROOT" && c.root ? c.root->c_str() : nullptr;
        });
        EXPECT_EQ(HostPath(config, "C:\\config.ini"), c.out) << c.root.value_or("(unset)");
    }
}

TEST(HostConfigFrom, TakesEachVariableForItsPart) {
    const auto lookup = [](const char* name) -> const char* {
        if (std::string_view(name) == "KORVANE_ROOT") return "/srv/kr";
        if (std::string_view(name) == "KORVANE_RESOLV_CONF") return "/srv/resolv.conf";
        // Neither field may show this value; a lookup under a wrong name would bring it in.
        return "/elsewhere";
    };
    const HostConfig config = HostConfigFrom(lookup);
    EXPECT_EQ(config.deviceRoot, "/srv/kr");
    EXPECT_EQ(config.resolverFile, "/srv/resolv.conf");
    const HostConfig unset = HostConfigFrom([](const char*) -> const char* { return nullptr; });
    // The default root is not filled in here: the field stays empty, and HostPath supplies
    // /var/lib/korvane when it is used.
    EXPECT_EQ(unset.deviceRoot, "");
    EXPECT_EQ(unset.resolverFile, "");
}

}  // namespace
}  // namespace korvane::platform
