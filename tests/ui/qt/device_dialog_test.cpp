// SPDX-License-Identifier: MIT
// What the window adds to its logic (tests/window covers the logic): the hand-over from the receive
// thread, the widgets, the keyboard and the layout, on the offscreen platform over a fake
// network; no socket is opened here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "tests/support/device_host.h"
#include "tests/support/raw_udp.h"
#include "tests/ui/qt/qt_support.h"
#include "tests/ui/view_contract.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/translations.h"

namespace korvane::qt {
namespace {

using namespace std::chrono_literals;
using test::Cell;
using test::ClickRow;
using test::Shown;
using test::WaitFor;
using ::testing::ElementsAre;

// Dialog units to pixels with the documented base units, computed here on its own.
QRect Expected(int x, int y, int w, int h) {
    auto round = [](int value, int base, int divisor) {
        return (value * base * 2 + divisor) / (divisor * 2);
    };
    const int left = round(x, kBaseUnitX, 4), top = round(y, kBaseUnitY, 8);
    return QRect(left, top, round(x + w, kBaseUnitX, 4) - left, round(y + h, kBaseUnitY, 8) - top);
}

using SentFields = korvane::test::WireFields;
constexpr auto Decode = korvane::test::DecodeWire;

}  // namespace

// The window over a fake network whose host has no registry key: a press of the hidden Test
// button only traces its failure. It drives the view contract and the tests below.
class CQtViewDriver {
public:
    CQtViewDriver() {
        test::App();
        // The original texts, which these tests check.
        EXPECT_TRUE(UseLanguage(UiLanguage::Chinese));
        dialog =
            std::make_unique<CDeviceDialog>(host.sockets, korvane::test::Responder(host.services));
    }

    void Open() {
        ASSERT_NO_FATAL_FAILURE(test::Open(*dialog));
        dialog->activateWindow();
    }
    korvane::test::FakeNetwork& Network() { return network; }
    void Reply(const korvane::test::ViewRow& row) {
        network.Deliver({korvane::test::HandMadeReply(row[0], row[1], row[3], row[2], row[4])});
        ++delivered;
    }
    // A hidden button takes no mouse click: only a program can press it.
    void Press(int id) {
        auto* button = dialog->findChild<QPushButton*>(QString::number(id));
        ASSERT_NE(button, nullptr) << id;
        if (button->isVisible()) {
            QTest::mouseClick(button, Qt::LeftButton);
        } else {
            button->click();
        }
    }
    bool WaitRows(int rows) {
        return HandedOver() && WaitFor([&] { return dialog->DeviceList()->rowCount() == rows; });
    }
    std::vector<korvane::test::ViewRow> Table() const {
        std::vector<korvane::test::ViewRow> rows;
        for (int r = 0; r < dialog->DeviceList()->rowCount(); ++r) {
            rows.push_back({Cell(*dialog, r, 0), Cell(*dialog, r, 1), Cell(*dialog, r, 2),
                            Cell(*dialog, r, 3), Cell(*dialog, r, 4)});
        }
        return rows;
    }
    std::vector<std::pair<std::string, int>> Columns() const {
        const QTableWidget* list = dialog->DeviceList();
        std::vector<std::pair<std::string, int>> columns;
        for (int c = 0; c < list->columnCount(); ++c) {
            columns.emplace_back(list->horizontalHeaderItem(c)->text().toStdString(),
                                 list->columnWidth(c));
        }
        return columns;
    }
    void Select(int row) { ClickRow(*dialog, row); }
    void Deselect(int row) {
        ClickRow(*dialog, row, Qt::ControlModifier);
        ASSERT_EQ(dialog->DeviceList()->selectionModel()->selectedRows().size(), 0);
    }
    std::string Label() const { return dialog->MacLabel()->text().toStdString(); }
    std::string Field(AddressField field) const { return Shown(*dialog, field); }
    void Type(AddressField field, const std::array<std::string, 4>& parts) {
        for (int i = 0; i < 4; ++i) {
            dialog->Field(field)->Part(i)->setText(QString::fromStdString(parts[i]));
        }
    }

protected:
    // Waits, without running this thread's event loop, until the receive thread has taken
    // every reply and is back in its wait: every hand-over has been posted by then.
    bool HandedOver() { return host.watched.WaitIdle(delivered); }

    korvane::test::CDeviceHost host;
    korvane::test::FakeNetwork& network = host.network;
    std::size_t delivered = 0;
    std::unique_ptr<CDeviceDialog> dialog;
};

}  // namespace korvane::qt

namespace korvane::test {
INSTANTIATE_TYPED_TEST_SUITE_P(QtView, ViewContract, ::testing::Types<qt::CQtViewDriver>);
}  // namespace korvane::test

namespace korvane::qt {
namespace {

class DeviceDialogTest : public ::testing::Test, protected CQtViewDriver {
protected:
    void TearDown() override { dialog.reset(); }

    template <typename T = QWidget>
    T* Control(const char* id) {
        auto* widget = dialog->findChild<T*>(id);
        EXPECT_NE(widget, nullptr) << id;
        return widget;
    }
    void Reply(const std::string& mac, const std::string& ip, const std::string& mask,
               const std::string& gateway, const std::string& dns) {
        CQtViewDriver::Reply({mac, ip, mask, gateway, dns});
    }
    std::vector<SentFields> Sent() {
        std::vector<SentFields> out;
        for (const auto& s : network.Sent()) out.push_back(Decode(s.bytes));
        return out;
    }
    // The MAC text that Change IP sends now.
    std::string SentMac() {
        Press("1010");
        const auto sent = Sent();
        return sent.empty() ? "<nothing sent>" : sent.back().mac;
    }
    void Press(const char* id) { QTest::mouseClick(Control<QPushButton>(id), Qt::LeftButton); }
    // Lists `rows` through the network, after a Search.
    void List(const std::vector<std::array<std::string, 5>>& rows) {
        Press("1001");
        for (const auto& r : rows) Reply(r[0], r[1], r[2], r[3], r[4]);
        ASSERT_TRUE(WaitRows(static_cast<int>(rows.size())));
    }
    // The control that owns the keyboard focus, by template identifier.
    std::string FocusedControl() {
        for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
            if (w->parentWidget() == dialog.get()) return w->objectName().toStdString();
        }
        return "<none>";
    }
};

TEST_F(DeviceDialogTest, TheTemplatesControlsTextsAndGeometry) {
    Open();
    EXPECT_EQ(dialog->windowTitle().toStdString(), "查找直接设备 Ver:2.2.2");
    EXPECT_EQ(dialog->size(), Expected(0, 0, 357, 251).size());
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());  // no resizing frame
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);  // its own taskbar button

    struct Case {
        const char* name;
        const char* text;
        QRect rect;
        bool visible;
    };
    const Case cases[] = {
        {"1000", "Test", Expected(304, 229, 50, 14), false},
        {"1001", "Search", Expected(299, 122, 50, 14), true},
        {"machine", "Machine", Expected(0, 1, 357, 117), true},
        {"1003", nullptr, Expected(4, 11, 349, 102), true},
        {"labelMAC", "MAC", Expected(12, 125, 15, 8), true},
        {"labelIP", "IP", Expected(12, 139, 8, 8), true},
        {"labelMask", "Mask", Expected(12, 153, 16, 8), true},
        {"labelGateway", "Gateway", Expected(12, 167, 27, 8), true},
        {"1005", "", Expected(51, 125, 101, 8), true},
        {"1006", nullptr, Expected(51, 137, 100, 12), true},
        {"1007", nullptr, Expected(51, 152, 100, 12), true},
        {"1008", nullptr, Expected(51, 166, 100, 12), true},
        {"labelDNS", "DNS", Expected(12, 180, 27, 8), true},
        {"1009", nullptr, Expected(51, 180, 100, 12), true},
        {"1010", "Change IP", Expected(56, 199, 50, 14), true},
        {"notice", "IP成功修改后设备会自动重启，大约需要五分钟。", Expected(114, 202, 151, 8),
         true},
    };
    for (const auto& c : cases) {
        QWidget* w = Control(c.name);
        if (w == nullptr) continue;
        EXPECT_EQ(w->geometry(), c.rect) << c.name;
        EXPECT_EQ(w->isVisible(), c.visible) << c.name;
        if (c.text == nullptr) continue;
        QString text;
        if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
        EXPECT_EQ(text.toStdString(), c.text) << c.name;
    }
    for (const char* id : {"1000", "1001", "1010"}) {
        auto* b = Control<QPushButton>(id);
        EXPECT_FALSE(b->isDefault()) << id;
        EXPECT_FALSE(b->autoDefault()) << id;
    }
    // Everything but the notice fits its rectangle in the dialog font.
    const QFontMetrics metrics(dialog->font());
    EXPECT_LE(metrics.horizontalAdvance(Control<QLabel>("notice")->text()),
              Expected(114, 202, 151, 8).width());
    EXPECT_EQ(QFontInfo(dialog->font()).family().toStdString(), kDialogFontFamily);
    EXPECT_EQ(QFontInfo(dialog->font()).pixelSize(), 12);
}

// The columns' headings and widths are the view contract's.
TEST_F(DeviceDialogTest, TheListsStyle) {
    Open();
    QTableWidget* list = dialog->DeviceList();
    ASSERT_EQ(list->columnCount(), 5);
    for (int c = 0; c < 5; ++c) {
        EXPECT_TRUE(list->horizontalHeaderItem(c)->textAlignment() & Qt::AlignLeft);
    }
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(list->showGrid());
    EXPECT_FALSE(list->isSortingEnabled());
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
}

TEST_F(DeviceDialogTest, TabVisitsTheTabStopsInTemplateOrderBothWays) {
    Open();
    Control("1001")->setFocus();
    ASSERT_TRUE(WaitFor([&] { return FocusedControl() == "1001"; }));
    std::vector<std::string> forward{FocusedControl()};
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        forward.push_back(FocusedControl());
    }
    EXPECT_THAT(forward,
                ElementsAre("1001", "1003", "1006", "1007", "1008", "1009", "1010", "1001"));
    std::vector<std::string> backward{FocusedControl()};
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        backward.push_back(FocusedControl());
    }
    EXPECT_THAT(backward,
                ElementsAre("1001", "1010", "1009", "1008", "1007", "1006", "1003", "1001"));
    // From inside an address field's third part, Tab leaves the field.
    dialog->Field(AddressField::Mask)->Part(2)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(FocusedControl(), "1008");
    dialog->Field(AddressField::Mask)->Part(2)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(FocusedControl(), "1006");
}

TEST_F(DeviceDialogTest, EnterNeverEndsTheDialogEscDoes) {
    Open();
    for (const char* id : {"1003", "1006", "1009"}) {
        Control(id)->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_TRUE(dialog->isVisible()) << id;
    }
    EXPECT_TRUE(network.Sent().empty());  // and it pressed no button
    // A button with the focus takes Enter as a press.
    Control("1001")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(Sent()[0].command, 1u);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(DeviceDialogTest, TheCloseBoxEndsTheDialog) {
    Open();
    int result = -1;
    QTimer::singleShot(0, dialog.get(), [&] { dialog->close(); });
    result = dialog->exec();
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
}

// The texts listed and the emptying on Search are the view contract's.
TEST_F(DeviceDialogTest, RepliesFromTheReceiveThreadAreListedByTheUiThreadsLoop) {
    Open();
    Press("1001");
    Reply("001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53");
    Reply("001a2b3c4d5f", "10.66.1.22", "255.255.0.0", "10.66.1.1", "8.8.8.8,8.8.4.4");
    // Handed over by the receive thread, yet nothing is listed until this thread's loop runs.
    ASSERT_TRUE(HandedOver());
    EXPECT_EQ(dialog->DeviceList()->rowCount(), 0);
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(dialog->DeviceList()->rowCount(), 2);
    EXPECT_EQ(Cell(*dialog, 1, 4), "8.8.8.8,8.8.4.4");
}

// The mouse's picks are the view contract's; the arrow keys reach the logic the same way.
TEST_F(DeviceDialogTest, TheArrowKeysPickTheNextRow) {
    Open();
    List({{"aa", "192.168.1.20", "255.255.255.0", "192.168.1.1", "8.8.8.8"},
          {"bb", "10.0.0.2", "255.255.0.0", "10.0.0.1", "1.2.3.4"}});
    ClickRow(*dialog, 0);
    ASSERT_EQ(dialog->MacLabel()->text().toStdString(), "aa");
    QTest::keyClick(dialog->DeviceList(), Qt::Key_Down);
    EXPECT_EQ(dialog->MacLabel()->text().toStdString(), "bb");
    EXPECT_EQ(Shown(*dialog, AddressField::Mask), "255.255.0.0");
    QTest::keyClick(dialog->DeviceList(), Qt::Key_Up);
    EXPECT_EQ(dialog->MacLabel()->text().toStdString(), "aa");
    EXPECT_EQ(SentMac(), "aa");
}

// Taking the focus changes no item state in the platform's list: it only redraws the focused
// item, if any. So a Tab into the list, after a Search or with a row focused, picks nothing;
// the first arrow key does.
TEST_F(DeviceDialogTest, TabbingIntoTheListKeepsThePickedDevice) {
    Open();
    List({{"aa", "192.168.1.20", "255.255.255.0", "192.168.1.1", "8.8.8.8"}});
    ClickRow(*dialog, 0);
    List({{"bb", "10.0.0.2", "255.255.0.0", "10.0.0.1", "1.2.3.4"},
          {"cc", "10.0.0.3", "255.255.0.0", "10.0.0.1", "1.2.3.4"}});
    QTableWidget* list = dialog->DeviceList();
    auto tabInto = [&](Qt::Key key, const char* from) {
        Control(from)->setFocus();
        ASSERT_TRUE(WaitFor([&] { return FocusedControl() == from; }));
        QTest::keyClick(QApplication::focusWidget(), key,
                        key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        ASSERT_EQ(FocusedControl(), "1003");
    };
    ASSERT_NO_FATAL_FAILURE(tabInto(Qt::Key_Tab, "1001"));
    EXPECT_FALSE(list->currentIndex().isValid()) << "no row takes the focus mark";
    EXPECT_TRUE(list->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(dialog->MacLabel()->text().toStdString(), "aa");
    EXPECT_EQ(Shown(*dialog, AddressField::Ip), "192.168.1.20");
    EXPECT_EQ(SentMac(), "aa");
    // Back in from the other side: still nothing.
    ASSERT_NO_FATAL_FAILURE(tabInto(Qt::Key_Backtab, "1006"));
    EXPECT_EQ(SentMac(), "aa");
    // The first arrow key selects and focuses the first row: that is a pick.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(dialog->MacLabel()->text().toStdString(), "bb");
    EXPECT_EQ(Shown(*dialog, AddressField::Ip), "10.0.0.2");
    // With a row focused and selected, leaving and coming back changes nothing either.
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(dialog->MacLabel()->text().toStdString(), "cc");
    dialog->Field(AddressField::Ip)->Part(3)->setText("9");
    ASSERT_NO_FATAL_FAILURE(tabInto(Qt::Key_Tab, "1001"));
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(Shown(*dialog, AddressField::Ip), "10.0.0.9") << "the edit survives the Tab";
    EXPECT_EQ(SentMac(), "cc");
}

TEST_F(DeviceDialogTest, TheAddressFieldBehavesLikeAnIpv4AddressControl) {
    Open();
    struct Case {
        std::vector<std::variant<const char*, Qt::Key>> input;
        const char* shown;
    };
    const Case cases[] = {
        {{"192.168.1.20"}, "192.168.1.20"},
        {{"19216812"}, "192.168.12._"},  // a third digit moves on
        {{"1.2.3.4.5"}, "1.2.3.45"},     // no part after the fourth
        {{"300"}, "255._._._"},          // clamped
        {{"999.256.7"}, "255.255.7._"},
        {{"..1"}, "1._._._"},      // '.' in an empty part does nothing
        {{"1a2-3"}, "123._._._"},  // only digits
        {{"1.2", Qt::Key_Backspace, Qt::Key_Backspace, Qt::Key_Backspace, "7"}, "7._._._"},
        {{"12", Qt::Key_Right, "3", Qt::Key_Left, Qt::Key_Left, "9"}, "129.3._._"},
        {{"1.2", Qt::Key_Left, Qt::Key_Left, "3", Qt::Key_Right, "4"}, "13.42._._"},
        {{"1234567890123"}, "123.255.255.012"},
    };
    CIpAddressEdit* field = dialog->Field(AddressField::Gateway);
    for (const auto& c : cases) {
        field->Clear();
        field->Part(0)->setFocus();
        for (const auto& step : c.input) {
            QWidget* target = QApplication::focusWidget();
            if (std::holds_alternative<Qt::Key>(step)) {
                QTest::keyClick(target, std::get<Qt::Key>(step));
            } else {
                for (const char ch : std::string(std::get<const char*>(step))) {
                    QTest::keyClick(QApplication::focusWidget(), ch);
                }
            }
        }
        EXPECT_EQ(Shown(*dialog, AddressField::Gateway), c.shown);
    }
    field->Clear();
    field->Part(1)->setText("7");
    const AddressParts parts = field->Parts();
    EXPECT_FALSE(parts[0].has_value());
    EXPECT_EQ(parts[1], 7);
}

// The clipboard through the paste keys and the part's context menu.
TEST_F(DeviceDialogTest, PastingADottedAddressFillsTheParts) {
    Open();
    struct Case {
        int part;  // the part with the caret, its text selected
        const char* clipboard;
        const char* shown;  // the field starts as 1.2.3.4
        int caretPart;
    };
    const Case cases[] = {
        {0, "10.66.0.21", "10.66.0.21", 3},
        {2, " 10.66.0.21\n", "10.66.0.21", 3},     // a whole address from any part
        {3, "192.168.1.300", "192.168.1.255", 3},  // over 255 is 255, as typed
        {0, "192.168", "192.168.3.4", 1},          // a start: the parts after stay
        {2, "0.5", "1.2.0.5", 3},
        {1, "42", "1.42.3.4", 1},  // one number: a plain paste into the part
        {3, "7.8", "1.2.3.4", 3},  // more numbers than parts are left
        {0, "1.2.3.4.5", "1.2.3.4", 0},
        {0, "abc", "1.2.3.4", 0},
        {0, "10.0.0.1/24", "1.2.3.4", 0},
        {0, "1..2", "1.2.3.4", 0},
        {0, "1234", "1.2.3.4", 0},
        {0, "10. 0.0.1", "1.2.3.4", 0},
        {0, "-1.2.3.4", "1.2.3.4", 0},
        {0, "fe80::1", "1.2.3.4", 0},
        {0, "", "1.2.3.4", 0},
    };
    CIpAddressEdit* field = dialog->Field(AddressField::Ip);
    QClipboard* clipboard = QApplication::clipboard();
    auto caretPart = [&] {
        for (int i = 0; i < 4; ++i) {
            if (field->Part(i)->hasFocus()) return i;
        }
        return -1;
    };
    for (const auto& c : cases) {
        for (const auto& keys :
             {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::SHIFT | Qt::Key_Insert)}) {
            field->SetAddress({1, 2, 3, 4});
            clipboard->setText(QString::fromUtf8(c.clipboard));
            QLineEdit* part = field->Part(c.part);
            part->setFocus();
            part->selectAll();
            ASSERT_TRUE(WaitFor([&] { return part->hasFocus(); }));
            QTest::keySequence(part, keys);
            EXPECT_EQ(Shown(*dialog, AddressField::Ip), c.shown)
                << c.clipboard << " with " << keys.toString().toStdString();
            EXPECT_EQ(caretPart(), c.caretPart) << c.clipboard;
        }
    }

    // The part's context menu pastes the same way, and Change IP sends what was pasted.
    List({{"aa", "192.168.1.20", "255.255.255.0", "192.168.1.1", "8.8.8.8"}});
    ClickRow(*dialog, 0);
    clipboard->setText("10.66.0.77");
    QLineEdit* part = field->Part(1);
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, part->rect().center(),
                                part->mapToGlobal(part->rect().center()));
    QApplication::sendEvent(part, &menuEvent);
    auto* menu = part->findChild<QMenu*>("partMenu");
    ASSERT_NE(menu, nullptr);
    QAction* paste = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->objectName() == "edit-paste") paste = action;
    }
    ASSERT_NE(paste, nullptr);
    paste->trigger();
    menu->close();
    EXPECT_EQ(Shown(*dialog, AddressField::Ip), "10.66.0.77");
    Press("1010");
    ASSERT_FALSE(Sent().empty());
    EXPECT_EQ(Sent().back().ip, "10.66.0.77");
    EXPECT_EQ(Sent().back().mac, "aa");
}

TEST_F(DeviceDialogTest, NoFreePortShowsTheMessageCaptionedWithTheProgramAndStillOpens) {
    for (const int port : ManagerPortSequence()) {
        network.takenPorts.insert(static_cast<std::uint16_t>(port));
    }
    std::vector<std::pair<std::string, std::string>> boxes;
    std::function<void()> watch = [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes.emplace_back(box->windowTitle().toStdString(), box->text().toStdString());
            box->button(QMessageBox::Ok)->click();
            return;
        }
        QTimer::singleShot(10, watch);
    };
    QTimer::singleShot(10, watch);
    EXPECT_FALSE(dialog->InitDialog());
    // The name this process was started under (its argv[0]), as for the program itself.
    const std::string program = "korvane_qt_test";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, program);
    EXPECT_EQ(boxes[0].second, "无法通信端口");
    dialog->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_EQ(dialog->windowTitle().toStdString(), "查找直接设备 Ver:2.2.2");
}

TEST_F(DeviceDialogTest, RepliesStillQueuedWhenTheWindowGoesAreDropped) {
    Open();
    Press("1001");
    for (int i = 0; i < 50; ++i) Reply("m" + std::to_string(i), "10.0.0.1", "", "", "");
    ASSERT_TRUE(HandedOver());
    // Handed over to the window but not listed yet; the window goes before the loop runs
    // again, and the queued copies go with it instead of reaching freed memory.
    EXPECT_EQ(dialog->DeviceList()->rowCount(), 0);
    dialog.reset();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace korvane::qt
