// SPDX-License-Identifier: MIT
// The connection name as the Win32 backend reads it from an adapter's connection key, against a
// registry fake that tells which keys were opened and whether each was closed again.
#include "platform/win32/connection_name.h"

#include <gtest/gtest.h>

#include "platform/text_codec.h"
#include "tests/support/device_fakes.h"

namespace korvane::platform {
namespace {

const std::u16string kEth0Key =
    u"SYSTEM\\ControlSet001\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\eth0"
    u"\\Connection\\";

class ConnectionNameTest : public ::testing::Test {
protected:
    Result<std::string> Read(const std::string& adapterId) {
        Result<std::string> name = ReadConnectionName(registry, adapterId);
        EXPECT_EQ(registry.OpenKeys(), 0) << "the key is closed on every way out";
        return name;
    }

    test::CFakeRegistry registry;
};

TEST_F(ConnectionNameTest, TheKeyIsLookedUpUnderTheFixedControlSet) {
    registry.SetValue(kEth0Key, u"Name", u"Local Area Connection");
    const auto name = Read("eth0");
    ASSERT_TRUE(name) << name.reason();
    EXPECT_EQ(name.value(), "Local Area Connection");
    EXPECT_EQ(registry.OpenedPaths(), std::vector<std::u16string>{kEth0Key});
    EXPECT_EQ(ConnectionKeyPath(u"eth0"), kEth0Key);
}

TEST_F(ConnectionNameTest, ANameMustFitSixtyFourUnitsWithItsTerminator) {
    const std::u16string key = ConnectionKeyPath(u"{GUID-1}");
    registry.SetValue(key, u"Name", std::u16string(63, u'n'));
    const auto fits = Read("{GUID-1}");
    ASSERT_TRUE(fits) << fits.reason();
    EXPECT_EQ(fits.value(), std::string(63, 'n'));

    registry.SetValue(key, u"Name", std::u16string(64, u'n'));
    EXPECT_EQ(Read("{GUID-1}").reason(), "no connection name for {GUID-1}");
}

TEST_F(ConnectionNameTest, AKeyOrNameThatIsNotThereIsAFailureNamingTheAdapter) {
    registry.SetValue(kEth0Key, u"Name", u"eth0");
    registry.AddKey(ConnectionKeyPath(u"eth5"));  // key without "Name"
    struct Case {
        std::string adapterId;
        std::string reason;
    };
    const Case cases[] = {
        {"eth9", "no network connection for eth9"},
        {"eth0,eth1", "no network connection for eth0,eth1"},
        {"eth5", "no connection name for eth5"},
    };
    for (const Case& c : cases) {
        const auto name = Read(c.adapterId);
        EXPECT_FALSE(name) << c.adapterId;
        EXPECT_EQ(name.reason(), c.reason);
    }
}

TEST_F(ConnectionNameTest, AdapterIdAndNamePassThroughTheirEncodings) {
    // The adapter id arrives as UTF-8; the connection name leaves in the ANSI code page.
    registry.SetValue(ConnectionKeyPath(u"网卡0"), u"Name", u"本地 连接 2");
    const auto name = Read(
        "\xE7\xBD\x91\xE5\x8D\xA1"
        "0");
    ASSERT_TRUE(name) << name.reason();
    EXPECT_EQ(name.value(), WideToAnsi(u"本地 连接 2"));
}

}  // namespace
}  // namespace korvane::platform
