// SPDX-License-Identifier: MIT
// The window's logic against a fake view and a fake network: nothing here opens a socket.
#include "window/korvane_dlg.h"

#include "window/korvane_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/utf.h"
#include "common/quenlow_global.h"
#include "protocol/address_change_notice.h"
#include "protocol/address_refusal.h"
#include "responder/responder.h"
#include "tests/support/device_host.h"
#include "tests/support/event_sinks.h"
#include "tests/support/fake_view.h"
#include "tests/support/raw_udp.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

using test::CFakeView;
using test::Row;
using SentFields = test::WireFields;
// Calls the window logic's handlers as a view would and checks what it shows, sends and traces. A
// reply takes one of two ways: handed to OnSearchReply directly, or delivered on the fake network,
// where the receive thread posts it to the view and DeliverPosted passes it on in the test's own
// thread. Requests are read back from the fake network as bytes, and a test calls OnInitDialog
// first if its requests are to leave. The event sink is global, so a test that sets one takes it
// off again before its local sink goes.
constexpr auto Decode = test::DecodeWire;

// Gives each test a fresh host, view and window logic. OnInitDialog is left to the tests, since
// some must first take ports, add interfaces or set a translation.
class DialogLogicTest : public ::testing::Test {
protected:
    // The reply is only on the network after this: the list shows it once view.DeliverPosted has
    // run. The parameters follow the list's columns, mask before gateway, whereas HandMadeReply
    // takes the gateway first.
    void Reply(const std::string& mac, const std::string& ip, const std::string& mask,
               const std::string& gateway, const std::string& dns) {
        network.Deliver({test::HandMadeReply(mac, ip, gateway, mask, dns)});
    }
    // What a search lists: the list emptied, the rows' replies handed over in order.
    void Show(const std::vector<Row>& rows) {
        // This sends a search request too, which counts in what the network has sent.
        dlg.OnSearch();
        for (const auto& row : rows) dlg.OnSearchReply(test::ReplyFor(row));
        // The comparison needs rows with different MAC texts, as a repeated one is not listed. A
        // failure here leaves only this helper, and the calling test goes on.
        ASSERT_EQ(view.rows, rows);
    }
    std::vector<std::u16string> Macs() const {
        std::vector<std::u16string> macs;
        for (const auto& row : view.rows) macs.push_back(row[0]);
        return macs;
    }
    // The user selects `row` (or removes the selection with -1); the list reports the state.
    void Pick(int row) {
        view.selected.clear();
        if (row >= 0) view.selected.insert(row);
        // The states are bits, 2 for selected and 1 for focused: 3 is a row just picked, 1 a row
        // that keeps only the focus mark. A state of 0 would be ignored, so removing the selection
        // has to report 1.
        EXPECT_EQ(dlg.OnListItemChanged(row >= 0 ? 3u : 1u), 0);
    }
    // Decodes everything sent since the test began, oldest first, and checks on the way that each
    // request is 112 bytes long and goes to port 5001.
    std::vector<SentFields> Sent() {
        std::vector<SentFields> out;
        for (const auto& s : network.Sent()) {
            EXPECT_EQ(s.bytes.size(), 112u);
            EXPECT_EQ(s.port, 5001);
            out.push_back(Decode(s.bytes));
        }
        return out;
    }
    // The MAC text that Change IP sends now.
    std::string SentMac() {
        // This really presses the button: each call adds one more request to the network. The
        // marker text below keeps a request that never left apart from one with an empty MAC.
        dlg.OnChangeIp();
        const auto sent = Sent();
        return sent.empty() ? "<nothing sent>" : sent.back().mac;
    }

    // The responder of the Test button reads a config.ini of its own, absent unless written.
    test::CDeviceHost host{
        {.files = test::CDeviceHost::Files::Real, .sleeper = test::CDeviceHost::Sleeper::Steady}};
    test::FakeNetwork& network = host.network;
    CFakeView view;
    // Declared last, so destroyed first: the logic and its threads end while the view and the
    // host's sockets, which it was given, still exist.
    CkorvaneDlg dlg{view, host.sockets, test::Responder(host.services)};
};

TEST(ParseDottedQuad, SplitsAtDotsAndWrapsAroundWhenDotsRunOut) {
    struct Case {
        const char16_t* text;
        std::array<std::int32_t, 4> expected;
    };
    // Each part is read as a number up to the first character that does not fit, and a part
    // without digits is 0. When parts run out, reading starts over at the first: 1.2 gives 1, 2,
    // 1, 2, and 1..2 gives 1, 0, 2, 1. A fifth part is ignored. Numbers beyond 32 bits stop at the
    // nearest limit, so 4294967296 becomes INT32_MAX; 300 stays 300, as nothing here cuts to a
    // byte.
    const Case cases[] = {
        {u"192.168.1.20", {192, 168, 1, 20}},
        {u"192.168.1.300", {192, 168, 1, 300}},
        {u"10.0.0", {10, 0, 0, 10}},
        {u"1.2", {1, 2, 1, 2}},
        {u"7", {7, 7, 7, 7}},
        {u"", {0, 0, 0, 0}},
        {u"8.8.8.8,8.8.4.4", {8, 8, 8, 8}},
        {u"1..2", {1, 0, 2, 1}},
        {u"1.2.3.4.5", {1, 2, 3, 4}},
        {u" 12.\t+3.-4.x5", {12, 3, -4, 0}},
        {u"12abc.0x1f.9 9.", {12, 0, 9, 0}},
        {u"4294967296.-4294967296.2147483647.-2147483648",
         {INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}},
        {u"99999999999999999999999999.1.1.1", {INT32_MAX, 1, 1, 1}},
        {u"- 5.+-5.. ", {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDottedQuad(c.text), c.expected) << Utf16ToUtf8(c.text);
    }
}

TEST_F(DialogLogicTest, InitialisationSetsTitleAndColumnsAndOpensTheEndpoint) {
    EXPECT_TRUE(dlg.OnInitDialog());
    EXPECT_EQ(view.title, u"查找直接设备 Ver:2.2.2");
    using Column = std::tuple<int, std::u16string, int>;
    EXPECT_THAT(view.columns,
                ElementsAre(Column{0, u"MAC", 100}, Column{1, u"IP", 100}, Column{2, u"mask", 100},
                            Column{3, u"gateway", 100}, Column{4, u"dns", 200}));
    // Initialisation empties the list once itself, so a later Search makes this count 2.
    EXPECT_EQ(view.deletions, 1);
    {
        // The port list is read straight from the fake network, which other threads use under this
        // mutex.
        std::lock_guard lock(network.mutex);
        EXPECT_THAT(network.bindAttempts, ElementsAre(5000));
    }
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(DialogLogicTest, NoFreePortShowsTheMessageOnceAndTheWindowStillWorks) {
    // With every port of the sequence taken, no bind can succeed, and the endpoint has nothing to
    // fall back on.
    for (const int port : ManagerPortSequence()) {
        network.takenPorts.insert(static_cast<std::uint16_t>(port));
    }
    // False reports the missing port only: the title and the columns are set all the same, as
    // checked below.
    EXPECT_FALSE(dlg.OnInitDialog());
    EXPECT_THAT(view.messages, ElementsAre(u"无法通信端口"));
    EXPECT_EQ(view.title, u"查找直接设备 Ver:2.2.2");
    EXPECT_EQ(view.columns.size(), 5u);
    dlg.OnSearch();
    dlg.OnChangeIp();
    EXPECT_TRUE(network.Sent().empty());  // no socket to send through
    // The one message is from the start. Neither Search nor Change IP adds another for want of a
    // socket.
    EXPECT_EQ(view.messages.size(), 1u);
}

// Every text the logic shows is the user's language's: the title's format before the version
// goes in, each heading and the message.
TEST_F(DialogLogicTest, TheTitleTheHeadingsAndTheMessageAreTheViewsTranslations) {
    // Only the bare format with its %s gets the English title. Had the version been put in before
    // the translation, the text would not match and would come back in angle brackets.
    view.localize = [](std::u16string_view text) {
        return text == kWindowTitleFormat ? std::u16string(u"Device Search Ver:%s")
                                          : u"<" + std::u16string(text) + u">";
    };
    for (const int port : ManagerPortSequence()) {
        network.takenPorts.insert(static_cast<std::uint16_t>(port));
    }
    EXPECT_FALSE(dlg.OnInitDialog());
    EXPECT_EQ(view.title, u"Device Search Ver:2.2.2");
    ASSERT_EQ(view.columns.size(), 5u);
    // The brackets show that the heading went through the view's translation before it became a
    // column.
    EXPECT_EQ(std::get<1>(view.columns[0]), u"<MAC>");
    EXPECT_EQ(std::get<1>(view.columns[4]), u"<dns>");
    EXPECT_THAT(view.messages, ElementsAre(u"<无法通信端口>"));
}

TEST_F(DialogLogicTest, AReceiveThreadThatCannotStartIsTracedAndTheWindowStaysUsable) {
    test::CMemoryEventSink events;
    CQuenlowGlobal::SetEventSink(&events);
    CFakeView own;
    // The function that starts threads is a constructor argument, so this test needs a window of
    // its own. It throws what std::thread throws when the system has no thread to give.
    CkorvaneDlg window(own, host.sockets, test::Responder(host.services),
                       [](std::function<void()>) -> std::thread {
                           throw std::system_error(
                               std::make_error_code(std::errc::resource_unavailable_try_again),
                               "no thread");
                       });
    // As with no free port the result is false, but here the user gets no message: the failure is
    // only traced.
    EXPECT_FALSE(window.OnInitDialog());
    EXPECT_TRUE(own.messages.empty());
    EXPECT_EQ(own.columns.size(), 5u);
    EXPECT_THAT(events.Texts(), ::testing::Contains(u"receive thread not started: no thread: "
                                                    u"Resource temporarily unavailable"));
    window.OnSearch();
    // With no receive thread nothing is posted, so the reply is handed over directly.
    window.OnSearchReply(
        test::ReplyFor({u"001a2b3c4d5e", u"10.0.0.2", u"255.0.0.0", u"10.0.0.1", u"10.0.0.53"}));
    ASSERT_EQ(own.rows.size(), 1u);
    own.selected = {0};
    EXPECT_EQ(window.OnListItemChanged(3u), 0);
    window.OnChangeIp();
    const auto sent = Sent();
    // The socket was opened before the thread failed: the search and the change both leave through
    // it.
    ASSERT_EQ(sent.size(), 2u) << "requests still leave";
    EXPECT_EQ(sent[0].command, 1u);
    EXPECT_EQ(sent[1].command, 3u);
    EXPECT_EQ(sent[1].mac, "001a2b3c4d5e");
    CQuenlowGlobal::SetEventSink(nullptr);
}

TEST_F(DialogLogicTest, AFloodOfNewMacTextsListsTheBoundTracesOnceAndQueuesNoMore) {
    test::CMemoryEventSink events;
    CQuenlowGlobal::SetEventSink(&events);
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnSearch();
    // Forty more than fit. The MAC texts count up from f0, so with a bound of 65536 the last one
    // listed is f65535 and f65536 to f65575 are dropped.
    const std::size_t flood = kMostDevicesPerSearch + 40;
    for (std::size_t i = 0; i < flood; ++i) {
        network.Deliver({test::HandMadeReply("f" + std::to_string(i), "10.0.0.1", "", "", "")});
    }
    // All of the flood must have been taken before the queue is counted, or Posted could still be
    // growing. The long limit is for the number of datagrams.
    ASSERT_TRUE(host.watched.WaitIdle(flood, std::chrono::minutes(2)));
    // The user-interface thread has taken none yet: the receive thread stopped handing over.
    EXPECT_EQ(view.Posted(), kMostDevicesPerSearch);
    view.DeliverPosted(dlg, kMostDevicesPerSearch);
    EXPECT_EQ(view.rows.size(), kMostDevicesPerSearch);
    // The first devices to answer keep their places; later ones push none out.
    EXPECT_EQ(view.rows.back()[0], u"f65535");
    // Handed over directly too, a new device finds the list full; a listed one changes nothing.
    dlg.OnSearchReply(DiscoveryPacket::Preset());
    DiscoveryPacket known = DiscoveryPacket::Make(Command::SearchReply);
    known.SetText(kMacField, "f7");
    dlg.OnSearchReply(known);
    EXPECT_EQ(view.rows.size(), kMostDevicesPerSearch);
    const auto texts = events.Texts();
    // Forty replies were dropped on their way in and one more was handed over directly, yet the
    // full list is traced a single time.
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         u"device list full: further replies of this search dropped"),
              1);
    // The next search lists again from an empty list.
    dlg.OnSearch();
    // This goes by way of the network, so it also shows that the receive thread hands replies over
    // again after the new search.
    Reply("again", "10.0.0.9", "255.0.0.0", "", "");
    view.DeliverPosted(dlg, 1);
    EXPECT_THAT(Macs(), ElementsAre(u"again"));
    CQuenlowGlobal::SetEventSink(nullptr);
}

TEST_F(DialogLogicTest, SearchEmptiesTheListAndBroadcastsOneSearchRequest) {
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnSearchReply(test::ReplyFor({u"old", u"", u"", u"", u""}));
    dlg.OnSearch();
    EXPECT_TRUE(view.rows.empty());
    // One emptying by initialisation and one by Search.
    EXPECT_EQ(view.deletions, 2);
    // The old device is gone from the logic's rows too: listed again when it answers.
    dlg.OnSearchReply(test::ReplyFor({u"old", u"10.0.0.3", u"", u"", u""}));
    EXPECT_THAT(Macs(), ElementsAre(u"old"));
    const auto sent = network.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].port, 5001);
    std::vector<std::uint8_t> expected(112, 0);
    // The request starts with the four letters KVNP and has its command, 1 for a search, at offset
    // 8. All other bytes of the 112 must be zero, the MAC and address fields included.
    expected[0] = 'K', expected[1] = 'V', expected[2] = 'N', expected[3] = 'P', expected[8] = 1;
    EXPECT_EQ(sent[0].bytes, expected);
}

TEST_F(DialogLogicTest, RepliesFromTheReceiveThreadAreListedOncePerMacText) {
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnSearch();
    Reply("001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53");
    Reply("001a2b3c4d5f", "10.66.1.22", "255.255.0.0", "10.66.1.1", "8.8.8.8,8.8.4.4");
    Reply("001a2b3c4d5e", "10.99.99.99", "255.0.0.0", "10.99.0.1", "1.1.1.1");  // same MAC
    Reply("001A2B3C4D5E", "10.66.0.23", "255.255.255.128", "10.66.0.2", "");    // other case
    Reply("", "10.0.0.1", "255.0.0.0", "", "");
    Reply("", "10.0.0.2", "255.0.0.0", "", "");  // matches the empty MAC listed before
    network.Deliver({test::HandMadeHead(4)});    // a notice is not a reply
    // Six replies are waited for, repeated MAC texts included, and the notice is not among them.
    // Repeats are sorted out only when the logic takes them from the view, which leaves four rows.
    view.DeliverPosted(dlg, 6);

    // Replies are posted from another thread than the test's, which stands for the user-interface
    // thread; the list itself is filled only by DeliverPosted.
    EXPECT_THAT(view.PostingThreads(),
                ::testing::Not(::testing::Contains(std::this_thread::get_id())));
    EXPECT_THAT(Macs(), ElementsAre(u"001a2b3c4d5e", u"001a2b3c4d5f", u"001A2B3C4D5E", u""));
    EXPECT_EQ(view.rows[0],
              (Row{u"001a2b3c4d5e", u"10.66.0.21", u"255.255.255.0", u"10.66.0.1", u"10.66.0.53"}));
    EXPECT_EQ(view.rows[1][4], u"8.8.8.8,8.8.4.4");
    EXPECT_EQ(view.rows[2],
              (Row{u"001A2B3C4D5E", u"10.66.0.23", u"255.255.255.128", u"10.66.0.2", u""}));
    EXPECT_EQ(view.rows[3][1], u"10.0.0.1");
}

TEST_F(DialogLogicTest, ADevicesRefusalNoticeIsDroppedAsAnyCommandTheWindowDoesNotKnow) {
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnSearch();
    // It carries a MAC text and an address as a reply would; only its command differs.
    const DiscoveryPacket refusal =
        BuildAddressRefused({"001a2b3c4d60", "10.66.0.2", "is not in managers"});
    // Delivered ahead of the real reply: if the notice were let through, it would be first in the
    // queue, and the single delivery below would list 001a2b3c4d60.
    network.Deliver({{refusal.bytes.begin(), refusal.bytes.end()}});
    Reply("001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53");
    view.DeliverPosted(dlg, 1);
    EXPECT_THAT(Macs(), ElementsAre(u"001a2b3c4d5e"));
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(DialogLogicTest, ADevicesNoticeOfChangeIsDroppedAsAnyCommandTheWindowDoesNotKnow) {
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnSearch();
    // Its MAC text and settings lie where a reply's do; only its command differs.
    const DiscoveryPacket notice = BuildAddressChanged(
        {"001a2b3c4d60", {"10.66.0.22", "255.255.255.0", "10.66.0.1", "10.66.0.53"}});
    // Sent before the reply, so that a notice taken for one would be the row that shows up below.
    network.Deliver({{notice.bytes.begin(), notice.bytes.end()}});
    Reply("001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53");
    view.DeliverPosted(dlg, 1);
    EXPECT_THAT(Macs(), ElementsAre(u"001a2b3c4d5e"));
    EXPECT_TRUE(view.messages.empty());
}

TEST_F(DialogLogicTest, AReplyAfterASecondSearchLandsInTheEmptiedList) {
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnSearch();
    Reply("aa", "10.0.0.1", "255.0.0.0", "10.0.0.254", "10.0.0.53");
    Reply("bb", "10.0.0.2", "255.0.0.0", "10.0.0.254", "10.0.0.53");
    // Both replies are taken before the second press, which leaves only the new reply in the queue
    // afterwards.
    view.DeliverPosted(dlg, 2);
    dlg.OnSearch();
    Reply("aa", "10.0.0.9", "255.0.0.0", "10.0.0.254", "10.0.0.53");
    view.DeliverPosted(dlg, 1);
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0][0], u"aa");
    EXPECT_EQ(view.rows[0][1], u"10.0.0.9");  // the new reply's texts, not the old row's
}

TEST_F(DialogLogicTest, PickingARowCopiesItsTextsIntoTheLabelAndTheFields) {
    struct Case {
        Row row;
        const char* ip;
        const char* mask;
        const char* gateway;
        const char* dns;
    };
    const Case cases[] = {
        {{u"001a2b3c4d5e", u"192.168.1.20", u"255.255.255.0", u"192.168.1.1", u"8.8.8.8"},
         "192.168.1.20",
         "255.255.255.0",
         "192.168.1.1",
         "8.8.8.8"},
        {{u"m1", u"192.168.1.300", u"255.255.255.256", u"-1.0.0.1", u"8.8.8.8,8.8.4.4"},
         "192.168.1.44",
         "255.255.255.0",
         "255.0.0.1",
         "8.8.8.8"},
        {{u"m2", u"", u"10.0.0", u"abc", u"1.2"}, "0.0.0.0", "10.0.0.10", "0.0.0.0", "1.2.1.2"},
    };
    ASSERT_TRUE(dlg.OnInitDialog());
    for (const auto& c : cases) {
        // The row under test comes second, behind one with other texts, so that logic which took
        // the first row regardless would be noticed.
        Show({Row{u"first", u"1.1.1.1", u"1.1.1.1", u"1.1.1.1", u"1.1.1.1"}, c.row});
        Pick(1);
        EXPECT_EQ(view.label, c.row[0]);
        EXPECT_EQ(SentMac(), std::string(c.row[0].begin(), c.row[0].end()));
        EXPECT_EQ(view.Shown(AddressField::Ip), c.ip);
        EXPECT_EQ(view.Shown(AddressField::Mask), c.mask);
        EXPECT_EQ(view.Shown(AddressField::Gateway), c.gateway);
        EXPECT_EQ(view.Shown(AddressField::Dns), c.dns);
    }
}

TEST_F(DialogLogicTest, SelectedMacIsTheUtf8FormOfTheRowsText) {
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnSearch();
    dlg.OnSearchReply(test::ReplyFor({u"é中", u"", u"", u"", u""}));
    ASSERT_EQ(view.rows.size(), 1u);
#ifndef _WIN32
    // Elsewhere the row shows the ANSI code page's reading, which need not hold both.
    ASSERT_EQ(view.rows[0][0], u"é中");
#endif
    Pick(0);
    // The expected text is made from what the row shows, not from the literal, so the check also
    // holds where the reply was read in another code page.
    EXPECT_EQ(SentMac(), Utf16ToUtf8(view.rows[0][0]));
    EXPECT_EQ(view.label, view.rows[0][0]);
}

TEST_F(DialogLogicTest, NewStateZeroDoesNothingAndNoSelectedRowClearsEverything) {
    ASSERT_TRUE(dlg.OnInitDialog());
    Show({Row{u"aa", u"10.0.0.1", u"255.0.0.0", u"10.0.0.254", u"10.0.0.53"},
          Row{u"bb", u"10.0.0.2", u"255.255.0.0", u"10.0.0.253", u"10.0.0.54"}});
    Pick(0);
    // A row that lost all its states: the label and fields keep the picked row.
    view.selected = {1};
    EXPECT_EQ(dlg.OnListItemChanged(0), 0);
    EXPECT_EQ(view.label, u"aa");
    // The label alone would not prove it: the MAC that Change IP sends is checked too.
    EXPECT_EQ(SentMac(), "aa");
    EXPECT_EQ(view.Shown(AddressField::Ip), "10.0.0.1");
    // Any other state: whatever row it is about, the first selected row counts.
    view.selected = {1, 0};
    EXPECT_EQ(dlg.OnListItemChanged(2), 0);
    EXPECT_EQ(view.label, u"aa");
    view.selected = {1};
    // State 2 is selected without focus. The row is looked up in the view, so with only row 1
    // selected the pick moves to bb.
    EXPECT_EQ(dlg.OnListItemChanged(2), 0);
    EXPECT_EQ(view.label, u"bb");
    EXPECT_EQ(view.Shown(AddressField::Mask), "255.255.0.0");
    // Selection removed, focus mark left: everything empty, fields 0.0.0.0.
    Pick(-1);
    EXPECT_EQ(view.label, u"");
    // An empty text here still means a request left, as nothing sent would give the marker.
    // Without a pick, Change IP sends an empty MAC.
    EXPECT_EQ(SentMac(), "");
    for (const auto field :
         {AddressField::Ip, AddressField::Mask, AddressField::Gateway, AddressField::Dns}) {
        EXPECT_EQ(view.Shown(field), "0.0.0.0");
    }
}

// Emptying the list may make the list control report its selection going: the logic hears
// nothing of it, the picked device stays picked.
TEST_F(DialogLogicTest, SelectionChangesReportedWhileTheListEmptiesAreIgnored) {
    ASSERT_TRUE(dlg.OnInitDialog());
    Show({Row{u"aa", u"10.0.0.1", u"255.0.0.0", u"10.0.0.254", u"10.0.0.53"},
          Row{u"bb", u"10.0.0.2", u"255.255.0.0", u"10.0.0.253", u"10.0.0.54"}});
    Pick(0);
    int reported = 0;
    // The fake view runs this in the middle of emptying the list. It reports row 1 as selected
    // with both bits set, which would pick bb if the logic listened.
    view.whileDeleting = [&] {
        view.selected = {1};
        EXPECT_EQ(dlg.OnListItemChanged(kItemSelected | kItemFocused), 0);
        ++reported;
    };
    Show({Row{u"cc", u"10.0.0.3", u"255.255.255.0", u"10.0.0.252", u"10.0.0.55"}});
    // Makes sure the report was really made during the emptying; without it the checks below would
    // pass for no reason.
    ASSERT_EQ(reported, 1);
    EXPECT_EQ(view.label, u"aa");
    // The mask of aa; bb would have brought 255.255.0.0.
    EXPECT_EQ(view.Shown(AddressField::Mask), "255.0.0.0");
    EXPECT_EQ(SentMac(), "aa");
    // Once emptied, the list's changes count again.
    view.whileDeleting = {};
    Pick(0);
    EXPECT_EQ(view.label, u"cc");
    EXPECT_EQ(SentMac(), "cc");
}

TEST_F(DialogLogicTest, ChangeIpSendsThePickedMacWithTheFieldsAsTheyRead) {
    ASSERT_TRUE(dlg.OnInitDialog());
    // Nothing picked yet: an empty MAC, blank fields read as 0.
    dlg.OnChangeIp();
    dlg.OnSearchReply(test::ReplyFor(
        {u"001a2b3c4d5e", u"10.66.0.21", u"255.255.255.0", u"10.66.0.1", u"8.8.8.8"}));
    Pick(0);
    const std::optional<std::uint8_t> blank;
    // Blank parts are sent as 0, so this leaves as 192.168.0.0.
    view.Type(AddressField::Ip, {192, 168, blank, blank});
    view.Type(AddressField::Dns, {blank, blank, blank, blank});
    dlg.OnChangeIp();
    dlg.OnChangeIp();                                 // a second press sends the same again
    view.Type(AddressField::Mask, {255, 0, 255, 0});  // sent as it reads
    view.Type(AddressField::Gateway, {blank, 0, blank, 7});
    dlg.OnChangeIp();

    const auto sent = Sent();
    // The first request has no pick, the second and third are the repeated press, and the fourth
    // carries the changed mask and gateway.
    ASSERT_EQ(sent.size(), 4u);
    const auto fields = [](const SentFields& s) {
        return std::vector<std::string>{
            std::to_string(s.command), s.mac, s.ip, s.mask, s.gateway, s.dns};
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(fields(sent[0]), (V{"3", "", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"}));
    EXPECT_EQ(fields(sent[1]),
              (V{"3", "001a2b3c4d5e", "192.168.0.0", "255.255.255.0", "10.66.0.1", "0.0.0.0"}));
    // Compared as raw bytes, so that a difference outside the decoded fields would show too.
    EXPECT_EQ(network.Sent()[1].bytes, network.Sent()[2].bytes);
    EXPECT_EQ(fields(sent[3]),
              (V{"3", "001a2b3c4d5e", "192.168.0.0", "255.0.255.0", "0.0.0.7", "0.0.0.0"}));
}

TEST_F(DialogLogicTest, ChangeIpWithABlankDnsFieldChangesTheAddressOfADevice) {
    // A device that reports no DNS server, as on an isolated segment; its answer and the
    // window's request go between the two as bytes.
    test::CDeviceHost device{{.files = test::CDeviceHost::Files::Real}};
    // The device has a fake network of its own, apart from the window's. What one side sends
    // reaches the other only where the test copies it across.
    test::ConfigureDevice(device, {});
    if (!test::MakeEncoderFolder(device)) GTEST_SKIP() << test::kNoEncoderFolder;
    CResponder responder{device.services};
    ASSERT_TRUE(responder.PrepareResponder());
    responder.HandleDatagram(BuildSearchRequest(), 5000, test::kConfiguredInterface);
    ASSERT_EQ(device.network.Sent().size(), 1u);
    DiscoveryPacket answer;
    // The whole fixed-size packet is carried over, so the window reads the very bytes the
    // responder sent.
    std::copy_n(device.network.Sent()[0].bytes.begin(), kPacketSize, answer.bytes.begin());

    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnSearch();
    dlg.OnSearchReply(answer);
    Pick(0);
    EXPECT_EQ(view.Shown(AddressField::Dns), "0.0.0.0") << "no server reported";
    const std::optional<std::uint8_t> blank;
    struct Case {
        const char* name;
        AddressParts dns;
    };
    // A field left at zeros and a field emptied by the user must look alike to the device: both go
    // out as 0.0.0.0.
    const Case cases[] = {{"as the pick left it", {0, 0, 0, 0}},
                          {"blank", {blank, blank, blank, blank}}};
    for (const Case& c : cases) {
        // Drops the entries of the start and of the pass before, so that the list below holds this
        // request's effects alone.
        device.timeline.Clear();
        view.Type(AddressField::Ip, {10, 1, 0, 9});
        view.Type(AddressField::Dns, c.dns);
        const std::size_t before = network.Sent().size();
        dlg.OnChangeIp();
        const auto sent = network.Sent();
        ASSERT_EQ(sent.size(), before + 1) << c.name;
        EXPECT_EQ(Decode(sent.back().bytes).dns, "0.0.0.0") << c.name;
        DiscoveryPacket request;
        std::copy_n(sent.back().bytes.begin(), kPacketSize, request.bytes.begin());
        responder.HandleDatagram(request, 5000, test::kConfiguredInterface);
        // Applied, the DNS servers left as they are, notified (no reboot: no worker runs); the
        // notice that names the device goes first.
        std::vector<std::string> acted;
        for (const auto& entry : device.timeline.Entries()) {
            // Finding the word at position 0 means that the entry starts with it. Writes and
            // sleeps are left out, as this test is about the address and the notices.
            if (entry.rfind("write", 0) != 0 && entry.rfind("sleep", 0) != 0)
                acted.push_back(entry);
        }
        // The match is exact: an entry for DNS servers or a reboot would fail it. The mask and
        // gateway come back as the device reported them, since only the address was typed over.
        EXPECT_THAT(acted, ElementsAre("address eth0 10.1.0.9 255.255.255.0 10.1.0.1",
                                       "send 6 port 5000 via 2", "send 4 port 5000 via 2"))
            << c.name;
    }
}

TEST_F(DialogLogicTest, ARequestThatLeftNowhereIsTracedWithTheSystemsReasonAndNothingShown) {
    struct Case {
        const char* button;
        void (CkorvaneDlg::*press)();
        const char* reason;
    };
    const Case cases[] = {
        {"Search", &CkorvaneDlg::OnSearch, "Network is unreachable"},
        {"Change IP", &CkorvaneDlg::OnChangeIp, "kv0: Operation not permitted"},
    };
    // With two interfaces each press sends its request twice, once through each, which the counts
    // below rely on.
    network.interfaces = {{4, "kv0"}, {7, "kv2"}};
    ASSERT_TRUE(dlg.OnInitDialog());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        test::CMemoryEventSink events;
        CQuenlowGlobal::SetEventSink(&events);
        {
            // The pass before left sending refused and its packets recorded, so both are put back
            // before the press that should succeed.
            std::lock_guard lock(network.mutex);
            network.refuseSends = false;
            network.sent.clear();
        }
        (dlg.*c.press)();
        EXPECT_EQ(network.Sent().size(), 2u);  // once out of each interface
        EXPECT_TRUE(events.Texts().empty()) << "a send that left traces nothing";
        {
            std::lock_guard lock(network.mutex);
            network.refuseSends = true;
            network.sendError = c.reason;
        }
        (dlg.*c.press)();
        // Each pass has its own sink, which goes at the end of the pass.
        CQuenlowGlobal::SetEventSink(nullptr);
        // Still the two packets of the successful press: refused ones are not recorded.
        EXPECT_EQ(network.Sent().size(), 2u);
        // Two interfaces refuse the request, but the press leaves one trace with the reason.
        EXPECT_THAT(events.Texts(), ElementsAre(u"send failed: " + Utf8ToUtf16(c.reason)));
        EXPECT_TRUE(view.messages.empty());
    }
}

TEST_F(DialogLogicTest, AfterANewSearchChangeIpStillNamesThePreviouslyPickedDevice) {
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.OnSearch();
    Reply("aa", "10.0.0.1", "255.0.0.0", "10.0.0.254", "10.0.0.53");
    view.DeliverPosted(dlg, 1);
    Pick(0);
    dlg.OnSearch();
    Reply("bb", "10.0.0.2", "255.255.0.0", "10.0.0.253", "10.0.0.54");
    view.DeliverPosted(dlg, 1);
    EXPECT_EQ(view.label, u"aa");  // a Search leaves the label and the fields alone
    EXPECT_EQ(view.Shown(AddressField::Gateway), "10.0.0.254");
    dlg.OnChangeIp();
    const auto sent = Sent();
    // Two searches and then the change, which is therefore at index 2.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].command, 3u);
    EXPECT_EQ(sent[2].mac, "aa");
    // The address too is that of the earlier pick, read from the fields that the second search
    // left alone.
    EXPECT_EQ(sent[2].ip, "10.0.0.1");
}

// A reply's MAC field holds 17 bytes, but bytes outside ASCII can read as a longer UTF-8 text.
TEST_F(DialogLogicTest, AnOverlongMacIsCutInsideItsField) {
    ASSERT_TRUE(dlg.OnInitDialog());
    DiscoveryPacket reply = test::ReplyFor({u"", u"1.2.3.4", u"", u"", u""});
    reply.SetText(kMacField, std::string(17, '\xE9'));
    dlg.OnSearchReply(reply);
    ASSERT_EQ(view.rows.size(), 1u);
    const std::string picked = Utf16ToUtf8(view.rows[0][0]);
    // The test proves something only if the text is longer than its field, so this is made sure
    // first.
    ASSERT_GT(picked.size(), 17u);
    Pick(0);
    dlg.OnChangeIp();
    const auto raw = network.Sent().at(0).bytes;
    // The MAC field starts at offset 12 and takes 17 bytes. The byte after them, at offset 29,
    // must stay zero to end the text, and the address further on must be untouched.
    EXPECT_EQ(std::string(raw.begin() + 12, raw.begin() + 12 + 17), picked.substr(0, 17));
    EXPECT_EQ(raw[12 + 17], 0);
    EXPECT_EQ(Decode(raw).ip, "1.2.3.4");
}

TEST_F(DialogLogicTest, TestStartsTheResponderAndDoesNothingElse) {
    test::CMemoryEventSink events;
    CQuenlowGlobal::SetEventSink(&events);
    ASSERT_TRUE(dlg.OnInitDialog());
    {
        std::lock_guard lock(network.mutex);
        EXPECT_THAT(network.bindAttempts, ElementsAre(5000));  // no responder before Test
    }
    dlg.OnTest();
    {
        std::lock_guard lock(network.mutex);
        EXPECT_THAT(network.bindAttempts, ElementsAre(5000, 5001));  // the devices' default port
    }
    // The worker's first trace: the responder runs.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The worker runs on its own thread, so its trace is polled for. The time limit turns a
    // responder that never starts into a failed check below instead of an endless loop.
    while (!::testing::Value(events.Texts(), ::testing::Contains(u"HandleDetect")) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_THAT(events.Texts(), ::testing::Contains(u"HandleDetect"));
    dlg.OnTest();  // pressed again while it runs: nothing more is bound
    {
        std::lock_guard lock(network.mutex);
        EXPECT_EQ(network.bindAttempts.size(), 2u);
    }
    EXPECT_TRUE(view.rows.empty());
    EXPECT_TRUE(view.messages.empty());
    // The responder is still running and ends only with the fixture, after this test's local sink
    // is gone, so the sink is taken off here.
    CQuenlowGlobal::SetEventSink(nullptr);
    // Configuration read, port bound: none of the start's failures was traced.
    for (const auto& text : events.Texts()) {
        // Without its first letter the word matches both Failure and failure.
        EXPECT_EQ(Utf16ToUtf8(text).find("ailure"), std::string::npos) << Utf16ToUtf8(text);
    }
}

TEST(DialogLogicTestButton, WithoutTheResponderKeyItStartsNothing) {
    test::CDeviceHost bare;  // no registry key
    CFakeView view;
    test::CMemoryEventSink events;
    CQuenlowGlobal::SetEventSink(&events);
    {
        // The inner scope destroys the window before the sink comes off, so anything traced on the
        // way out would be caught as well.
        CkorvaneDlg other(view, bare.sockets, test::Responder(bare.services));
        other.OnTest();
    }
    CQuenlowGlobal::SetEventSink(nullptr);
    EXPECT_THAT(events.Texts(), ElementsAre(u"Init Regedit Entry Failure"));
    std::lock_guard lock(bare.network.mutex);
    // OnInitDialog was not called, so the manager's port is not in the list either, and a single
    // bind by the responder would show.
    EXPECT_TRUE(bare.network.bindAttempts.empty());
}

// Both waits held: the socket's ends only by Interrupt, the responder's pass only by Wake. A
// destruction that waited out either pass would never return.
TEST(DialogLogicStop, DestructionCutsBothWaitsShortAndClosesTheRespondersSocketFirst) {
    test::CDeviceHost held{{.files = test::CDeviceHost::Files::Real,
                            .sleeper = test::CDeviceHost::Sleeper::Gated,
                            .holdWaits = true}};
    CFakeView view;
    auto dlg = std::make_unique<CkorvaneDlg>(view, held.sockets, test::Responder(held.services));
    ASSERT_TRUE(dlg->OnInitDialog());
    ASSERT_TRUE(held.watched.WaitIdle());  // the receive thread is in its wait
    dlg->OnTest();
    // Both threads are now known to be held. Without these two waits the destruction could come
    // before a pass has begun and prove nothing.
    ASSERT_TRUE(held.gate.WaitForSleeps(1));  // the responder is in its pass
    // The second function lets the held waits go, so that a destruction which does hang can be
    // reported as a failure.
    EXPECT_TRUE(test::ReturnsWithin([&] { dlg.reset(); }, [&] { held.ReleaseWaits(); }))
        << "the destruction waited for a pass to end";
    // The responder's 5001 before the manager's 5000.
    EXPECT_THAT(held.network.ClosedPorts(), ElementsAre(5001, 5000));
    std::lock_guard lock(held.network.mutex);
    EXPECT_EQ(held.network.socketsOpen, 0);
}

TEST(ApplicationStart, RecordsTheVersionOnceBeforeTheWindowThenEnds) {
#ifdef _WIN32
    GTEST_SKIP() << "drive paths map below the device root on POSIX only; Windows opens the drive";
#endif
    // Its private folder, the device root of its profile files, stands for the drive tree.
    test::CDeviceHost host{{.files = test::CDeviceHost::Files::Real}};
    // The folder d:\encoder of the profile path is this one below the host's private root;
    // version.ini is to be written into it.
    std::filesystem::create_directories(host.Root() + "/d/encoder");
    CkorvaneApp app;
    bool fileExistedWhenTheWindowRan = false;
    // False comes back although all went well: the window has already run inside the call, and the
    // application has nothing left to do.
    EXPECT_FALSE(app.InitInstance(host.profiles, [&] {
        // Puts the window's run among the file writes in the timeline, which makes their order
        // visible.
        host.timeline.Add("dialog");
        fileExistedWhenTheWindowRan =
            std::filesystem::exists(host.Root() + "/d/encoder/version.ini");
    }));
    const auto entries = host.timeline.Entries();
    // Checked before the entries are indexed. Three writes and the window, so the version is
    // recorded once and nothing follows the window.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0], "writeW d:\\encoder\\version.ini Kvn/version=2.2.2");
    // Only the start of the text is compared here and for uptime; the version above is compared
    // whole.
    EXPECT_THAT(entries[1],
                ::testing::StartsWith("writeW d:\\encoder\\version.ini Kvn/buildtime="));
    EXPECT_THAT(entries[2], ::testing::StartsWith("writeW d:\\encoder\\version.ini Kvn/uptime="));
    EXPECT_EQ(entries[3], "dialog");
    EXPECT_TRUE(fileExistedWhenTheWindowRan);
}

}  // namespace
}  // namespace korvane
