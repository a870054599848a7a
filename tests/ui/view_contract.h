// SPDX-License-Identifier: MIT
#pragma once
// What every view of the window keeps, whatever draws it: the logic's rows listed as they come,
// the user's selection reaching the label and the fields, the buttons reaching the logic. Each
// view's test binary instantiates these typed tests with a driver of its own:
//
//   struct Driver {
//       void Open();                 // the window on screen over a fake network, a port bound
//       test::FakeNetwork& Network();
//       void Reply(const ViewRow& row);  // a SearchReply with these texts, through the network
//       void Press(int id);          // the button with that template identifier, hidden or not
//       bool WaitRows(int rows);     // until the list shows that many rows, replies handed over
//       std::vector<ViewRow> Table();  // the list's rows as it shows them, UTF-8
//       std::vector<std::pair<std::string, int>> Columns();  // headings and widths
//       void Select(int row);        // selects and focuses a row, as a click does
//       void Deselect(int row);      // takes the row's selection away, its focus mark stays
//       std::string Label();         // the MAC label
//       std::string Field(AddressField field);  // an address field's four parts, dotted
//       void Type(AddressField field, const std::array<std::string, 4>& parts);  // "": blank
//   };
//
// The driver's host has no responder key: a press of Test only traces its failure.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "window/dialog_template_controls.h"
#include "window/dialog_view.h"
#include "base/utf.h"
#include "common/quenlow_global.h"
#include "tests/support/event_sinks.h"
#include "tests/support/fakes.h"
#include "tests/support/raw_udp.h"

namespace korvane::test {

using ViewRow = std::array<std::string, 5>;

template <typename Driver>
class ViewContract : public ::testing::Test {
protected:
    // Lists `rows` through the network, after a Search.
    void List(const std::vector<ViewRow>& rows) {
        driver.Press(KORVANE_ID_SEARCH);
        for (const auto& row : rows) driver.Reply(row);
        ASSERT_TRUE(driver.WaitRows(static_cast<int>(rows.size())));
    }
    std::vector<WireFields> Sent() {
        std::vector<WireFields> out;
        for (const auto& s : driver.Network().Sent()) {
            EXPECT_EQ(s.port, 5001);
            EXPECT_EQ(s.bytes.size(), 112u);
            out.push_back(DecodeWire(s.bytes));
        }
        return out;
    }
    // The MAC text that Change IP sends now.
    std::string SentMac() {
        driver.Press(KORVANE_ID_CHANGE_IP);
        const auto sent = Sent();
        return sent.empty() ? "<nothing sent>" : sent.back().mac;
    }
    void ExpectFields(const char* ip, const char* mask, const char* gateway, const char* dns) {
        EXPECT_EQ(driver.Field(AddressField::Ip), ip);
        EXPECT_EQ(driver.Field(AddressField::Mask), mask);
        EXPECT_EQ(driver.Field(AddressField::Gateway), gateway);
        EXPECT_EQ(driver.Field(AddressField::Dns), dns);
    }

    Driver driver;
};

TYPED_TEST_SUITE_P(ViewContract);

TYPED_TEST_P(ViewContract, TheListsColumnsInOrderAndNoRowsBeforeASearch) {
    auto& view = this->driver;
    ASSERT_NO_FATAL_FAILURE(view.Open());
    using Column = std::pair<std::string, int>;
    EXPECT_THAT(view.Columns(),
                ::testing::ElementsAre(Column{"MAC", 100}, Column{"IP", 100}, Column{"mask", 100},
                                       Column{"gateway", 100}, Column{"dns", 200}));
    EXPECT_TRUE(view.Table().empty());
}

TYPED_TEST_P(ViewContract, RepliesAreListedOncePerMacTextAndASearchEmptiesTheList) {
    auto& view = this->driver;
    ASSERT_NO_FATAL_FAILURE(view.Open());
    view.Press(KORVANE_ID_SEARCH);
    const auto search = this->Sent();
    ASSERT_EQ(search.size(), 1u);
    EXPECT_EQ(search[0].command, 1u);
    view.Reply({"001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53"});
    view.Reply({"001a2b3c4d5e", "10.66.0.99", "255.0.0.0", "10.66.0.9", "9.9.9.9"});
    view.Reply({"001A2B3C4D5E", "10.66.0.22", "255.255.0.0", "", ""});  // letter case counts
    view.Reply({"", "10.66.0.23", "", "", "8.8.8.8,8.8.4.4"});
    view.Reply({"", "10.66.0.24", "", "", ""});
    view.Reply({"001a2b3c4d5f", "10.66.1.22", "255.255.0.0", "10.66.1.1", "10.66.1.53"});
    ASSERT_TRUE(view.WaitRows(4));
    EXPECT_THAT(
        view.Table(),
        ::testing::ElementsAre(
            ViewRow{"001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53"},
            ViewRow{"001A2B3C4D5E", "10.66.0.22", "255.255.0.0", "", ""},
            ViewRow{"", "10.66.0.23", "", "", "8.8.8.8,8.8.4.4"},
            ViewRow{"001a2b3c4d5f", "10.66.1.22", "255.255.0.0", "10.66.1.1", "10.66.1.53"}));
    // A new Search empties the list; a device listed before is listed again when it answers.
    view.Press(KORVANE_ID_SEARCH);
    EXPECT_TRUE(view.Table().empty());
    view.Reply({"001a2b3c4d5e", "10.66.0.30", "255.255.255.0", "10.66.0.1", "10.66.0.53"});
    ASSERT_TRUE(view.WaitRows(1));
    EXPECT_EQ(view.Table()[0][1], "10.66.0.30");
}

TYPED_TEST_P(ViewContract, SelectingARowFillsTheLabelAndTheFieldsDeselectingEmptiesThem) {
    auto& view = this->driver;
    ASSERT_NO_FATAL_FAILURE(view.Open());
    ASSERT_NO_FATAL_FAILURE(
        this->List({{"001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53"},
                    {"bb", "192.168.1.300", "", "10.0.0", "8.8.8.8,8.8.4.4"}}));
    view.Select(0);
    EXPECT_EQ(view.Label(), "001a2b3c4d5e");
    this->ExpectFields("10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53");
    // An octet beyond 255 keeps its low 8 bits, an empty cell is 0.0.0.0, a three-part text
    // wraps to its first number, a DNS list shows its first server.
    view.Select(1);
    EXPECT_EQ(view.Label(), "bb");
    this->ExpectFields("192.168.1.44", "0.0.0.0", "10.0.0.10", "8.8.8.8");
    // The focus mark stays, the selection goes: nothing is picked any more.
    view.Deselect(1);
    EXPECT_EQ(view.Label(), "");
    this->ExpectFields("0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0");
    EXPECT_EQ(this->SentMac(), "");
}

// The one path end to end: list, pick, type, send; search again, send again.
TYPED_TEST_P(ViewContract, ChangeIpSendsTheFieldsAsTheyReadAndASearchKeepsThePickedDevice) {
    auto& view = this->driver;
    ASSERT_NO_FATAL_FAILURE(view.Open());
    ASSERT_NO_FATAL_FAILURE(
        this->List({{"001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53"}}));
    view.Select(0);
    view.Type(AddressField::Ip, {"192", "168", "", ""});
    view.Type(AddressField::Dns, {"", "", "", ""});
    view.Press(KORVANE_ID_CHANGE_IP);
    // Emptying the list on a new Search changes no selection the logic hears of: the label and
    // the fields keep the picked device, and it is still the one addressed.
    ASSERT_NO_FATAL_FAILURE(
        this->List({{"00aaaaaaaaaa", "10.66.0.30", "255.255.0.0", "10.66.0.2", "10.66.0.54"}}));
    EXPECT_EQ(view.Label(), "001a2b3c4d5e");
    EXPECT_EQ(view.Field(AddressField::Gateway), "10.66.0.1");
    view.Press(KORVANE_ID_CHANGE_IP);

    const auto sent = this->Sent();
    ASSERT_EQ(sent.size(), 4u);  // search, change, search, change
    for (const std::size_t i : {1u, 3u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].command, 3u);
        EXPECT_EQ(sent[i].mac, "001a2b3c4d5e");
        EXPECT_EQ(sent[i].ip, "192.168.0.0");
        EXPECT_EQ(sent[i].mask, "255.255.255.0");
        EXPECT_EQ(sent[i].gateway, "10.66.0.1");
        EXPECT_EQ(sent[i].dns, "0.0.0.0");
    }
}

TYPED_TEST_P(ViewContract, TheHiddenTestButtonStartsTheResponder) {
    auto& view = this->driver;
    CMemoryEventSink events;
    CQuenlowGlobal::SetEventSink(&events);
    ASSERT_NO_FATAL_FAILURE(view.Open());
    view.Press(KORVANE_ID_TEST);
    CQuenlowGlobal::SetEventSink(nullptr);
    // No responder key: the start ends at its first step.
    EXPECT_THAT(events.Texts(), ::testing::ElementsAre(u"Init Regedit Entry Failure"));
    {
        std::lock_guard lock(view.Network().mutex);
        EXPECT_THAT(view.Network().bindAttempts, ::testing::ElementsAre(5000))
            << "only the manager's socket";
    }
    EXPECT_TRUE(view.Network().Sent().empty());
}

REGISTER_TYPED_TEST_SUITE_P(ViewContract, TheListsColumnsInOrderAndNoRowsBeforeASearch,
                            RepliesAreListedOncePerMacTextAndASearchEmptiesTheList,
                            SelectingARowFillsTheLabelAndTheFieldsDeselectingEmptiesThem,
                            ChangeIpSendsTheFieldsAsTheyReadAndASearchKeepsThePickedDevice,
                            TheHiddenTestButtonStartsTheResponder);

}  // namespace korvane::test
