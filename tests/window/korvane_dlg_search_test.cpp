// SPDX-License-Identifier: MIT
// The window's Search pressed quickly, against running devices on a clock that the test moves:
// the last press's list fills.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "window/korvane_dlg.h"

#include "tests/support/device_host.h"
#include "tests/support/device_world.h"
#include "tests/support/fake_view.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kWindowHost = 0x0A010032;

TEST(DialogSearch, FourPressesOfSearchWithinASecondEndWithEveryDeviceListed) {
    test::CDeviceWorld devices(3);
    ASSERT_TRUE(devices.Started());
    test::CDeviceHost host{{.files = test::CDeviceHost::Files::Real}};
    test::CFakeView view;
    CkorvaneDlg dlg{view, host.sockets, test::Responder(host.services)};
    ASSERT_TRUE(dlg.OnInitDialog());
    // What the devices broadcast back reaches the window's reply handler.
    const auto listAnswers = [&] {
        for (const DiscoveryPacket& sent : devices.TakeSent()) dlg.OnSearchReply(sent);
    };
    std::vector<std::size_t> listed;
    for (int press = 0; press < 4; ++press) {
        if (press > 0) {
            ASSERT_TRUE(devices.Advance(200ms));
        }
        const std::size_t before = host.network.Sent().size();
        dlg.OnSearch();
        const auto sent = host.network.Sent();
        ASSERT_EQ(sent.size(), before + 1);
        ASSERT_TRUE(devices.Deliver(sent.back().bytes, kWindowHost, 5000));
        listAnswers();
        listed.push_back(view.rows.size());
    }
    // The fourth press emptied the list, and the devices hold their answers to it for now.
    EXPECT_EQ(listed, (std::vector<std::size_t>{3, 3, 3, 0}));
    for (int step = 0; step < 10 && view.rows.size() < 3; ++step) {
        ASSERT_TRUE(devices.Advance(100ms));
        listAnswers();
    }
    std::vector<std::u16string> macs;
    for (const auto& row : view.rows) macs.push_back(row[0]);
    EXPECT_THAT(macs,
                ::testing::UnorderedElementsAre(u"02a0b0c0d010", u"02a0b0c0d011", u"02a0b0c0d012"));
}

}  // namespace
}  // namespace korvane
