// SPDX-License-Identifier: MIT
#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace korvane::platform {
namespace {

// Sets KORVANE_ROOT for one test and puts the old value back afterwards.
class HostPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("KORVANE_ROOT")) saved_ = old;
    }
    void TearDown() override { SetRoot(saved_); }

    static void SetRoot(const std::optional<std::string>& root) {
        if (root) {
            ASSERT_EQ(::setenv("KORVANE_ROOT", root->c_str(), 1), 0);
        } else {
            ASSERT_EQ(::unsetenv("KORVANE_ROOT"), 0);
        }
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(HostPathTest, MapsDriveNamesAndLeavesOthers) {
    struct Case {
        std::string in;
        std::string out;
    };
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
    SetRoot("/srv/kr");
    for (const Case& c : cases) {
        EXPECT_EQ(HostPath(c.in), c.out) << c.in;
    }
}

TEST_F(HostPathTest, RootComesFromTheEnvironmentAtEachCall) {
    struct Case {
        std::optional<std::string> root;
        std::string out;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "/var/lib/korvane/c/config.ini"},
        {"", "/var/lib/korvane/c/config.ini"},
        {"/srv/kr", "/srv/kr/c/config.ini"},
        {"/srv/kr//", "/srv/kr/c/config.ini"},
        {"/", "/c/config.ini"},
        {"relative/root", "relative/root/c/config.ini"},
        {std::nullopt, "/var/lib/korvane/c/config.ini"},
    };
    for (const Case& c : cases) {
        SetRoot(c.root);
        EXPECT_EQ(HostPath("C:\\config.ini"), c.out) << c.root.value_or("(unset)");
    }
}

}  // namespace
}  // namespace korvane::platform
