// SPDX-License-Identifier: MIT
// What a screen reader reads of the window, through Qt's accessibility interfaces: every
// control's role and name, the list's cells, the address fields as dotted addresses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "tests/support/device_host.h"
#include "tests/support/raw_udp.h"
#include "tests/ui/qt/qt_support.h"
#include "ui/qt/translations.h"

namespace korvane::qt {
namespace {

// Drives a real dialog over a fake network and compares what Qt's accessibility tree reports with
// literal expected texts. Construction builds the dialog and SetUp opens it; tests that need data
// then call ListAndPick, which feeds two replies in and clicks the second row. Of() turns a widget
// or an object name into its accessible interface, recording a failure and returning null when
// there is none.
class AccessibilityTest : public ::testing::Test {
protected:
    // A QWidget needs the application object, so App() comes first, and the language is set before
    // the dialog is built. EXPECT is used because gtest's fatal assertions cannot return from a
    // constructor.
    AccessibilityTest() {
        test::App();
        EXPECT_TRUE(UseLanguage(UiLanguage::Chinese));
        dialog =
            std::make_unique<CDeviceDialog>(host.sockets, korvane::test::Responder(host.services));
    }
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(test::Open(*dialog)); }

    // Qt owns the interface returned, so callers must not delete it. The function returns a value,
    // which rules out ASSERT here: a null result still reaches the caller.
    QAccessibleInterface* Of(QWidget* widget) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
        EXPECT_NE(a, nullptr);
        return a;
    }
    QAccessibleInterface* Of(const char* name) {
        auto* widget = dialog->findChild<QWidget*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return Of(widget);
    }
    // Two devices listed through the network, the second picked.
    void ListAndPick() {
        QTest::mouseClick(dialog->findChild<QPushButton*>("1001"), Qt::LeftButton);
        host.network.Deliver({korvane::test::HandMadeReply("001a2b3c4d5e", "10.66.0.21",
                                                           "10.66.0.1", "255.255.255.0", "")});
        // The reply takes the gateway before the mask, while the list shows the mask before the
        // gateway.
        host.network.Deliver({korvane::test::HandMadeReply(
            "001a2b3c4d5f", "10.66.1.22", "10.66.1.1", "255.255.0.0", "8.8.8.8,8.8.4.4")});
        // First the receive thread must have taken both replies, then this thread's event loop has
        // to run before the rows appear.
        ASSERT_TRUE(host.watched.WaitIdle(2));
        ASSERT_TRUE(test::WaitFor([&] { return dialog->DeviceList()->rowCount() == 2; }));
        test::ClickRow(*dialog, 1);
    }

    // Declared before the dialog so that it is destroyed after it: the dialog is built on the
    // host's sockets and services.
    korvane::test::CDeviceHost host;
    std::unique_ptr<CDeviceDialog> dialog;
};

TEST_F(AccessibilityTest, EveryControlHasItsRoleAndTheNameOfItsLabel) {
    const struct {
        const char* control;
        QAccessible::Role role;
        const char* name;
    } cases[] = {
        {"1001", QAccessible::Button, "Search"},
        {"machine", QAccessible::Grouping, "Machine"},
        {"1003", QAccessible::Table, "Machine"},
        {"labelMAC", QAccessible::StaticText, "MAC"},
        {"1005", QAccessible::StaticText, "MAC"},
        {"1006", QAccessible::EditableText, "IP"},
        {"1007", QAccessible::EditableText, "Mask"},
        {"1008", QAccessible::EditableText, "Gateway"},
        {"1009", QAccessible::EditableText, "DNS"},
        {"1010", QAccessible::Button, "Change IP"},
        {"notice", QAccessible::StaticText, "IP成功修改后设备会自动重启，大约需要五分钟。"},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* a = Of(c.control);
        // Of() has already recorded the failure, so the remaining controls are still checked.
        if (a == nullptr) continue;
        EXPECT_EQ(a->role(), c.role) << c.control;
        EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name) << c.control;
        EXPECT_FALSE(a->state().invisible) << c.control;
    }
    EXPECT_TRUE(Of("1000")->state().invisible);  // the hidden Test button
    // Nothing visible is left nameless, the fields' parts included.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // Skips hidden widgets and everything inside the list, whose cells have their own test;
        // the list itself is still checked.
        if (!w->isVisible() || w->parentWidget() == dialog->DeviceList() ||
            dialog->DeviceList()->isAncestorOf(w)) {
            continue;
        }
        QAccessibleInterface* a = Of(w);
        if (a == nullptr) continue;
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
        // Client is the role Qt gives a plain widget that declares nothing more specific.
        EXPECT_NE(a->role(), QAccessible::Client) << w->objectName().toStdString();
    }
}

TEST_F(AccessibilityTest, TheListReadsEachRowsFiveValuesUnderTheirHeadings) {
    ASSERT_NO_FATAL_FAILURE(ListAndPick());
    QAccessibleTableInterface* table = Of("1003")->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 2);
    // Fatal, because the loop below asks for five columns.
    ASSERT_EQ(table->columnCount(), 5);
    const char* headings[] = {"MAC", "IP", "mask", "gateway", "dns"};
    const char* row1[] = {"001a2b3c4d5f", "10.66.1.22", "255.255.0.0", "10.66.1.1",
                          "8.8.8.8,8.8.4.4"};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(table->columnDescription(c).toStdString(), headings[c]);
        QAccessibleInterface* cell = table->cellAt(1, c);
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->text(QAccessible::Name).toStdString(), row1[c]) << c;
    }
    EXPECT_EQ(table->cellAt(0, 0)->text(QAccessible::Name).toStdString(), "001a2b3c4d5e");
    EXPECT_TRUE(table->isRowSelected(1));
    EXPECT_FALSE(table->isRowSelected(0));
    // The picked MAC, read with its label's name.
    EXPECT_EQ(Of("1005")->text(QAccessible::Description).toStdString(), "001a2b3c4d5f");
}

TEST_F(AccessibilityTest, AnAddressFieldReadsAsItsDottedAddressWithItsFourPartsReachable) {
    ASSERT_NO_FATAL_FAILURE(ListAndPick());
    QAccessibleInterface* ip = Of("1006");
    EXPECT_EQ(ip->text(QAccessible::Value).toStdString(), "10.66.1.22");
    // Readers that read an editable text through its text interface get the same.
    ASSERT_NE(ip->textInterface(), nullptr);
    EXPECT_EQ(ip->textInterface()->text(0, ip->textInterface()->characterCount()).toStdString(),
              "10.66.1.22");
    EXPECT_TRUE(ip->state().editable);
    EXPECT_TRUE(ip->state().focusable);
    // Fatal, because the loop below indexes four children.
    ASSERT_EQ(ip->childCount(), 4);
    const char* parts[] = {"10", "66", "1", "22"};
    for (int i = 0; i < 4; ++i) {
        QAccessibleInterface* part = ip->child(i);
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->role(), QAccessible::EditableText);
        // Parts are announced counting from one: i = 0 reads as part 1 of 4.
        EXPECT_EQ(part->text(QAccessible::Name).toStdString(),
                  "IP，第 " + std::to_string(i + 1) + " 段（共 4 段）");
        EXPECT_EQ(part->text(QAccessible::Value).toStdString(), parts[i]);
        EXPECT_EQ(part->parent()->object(), dialog->Field(AddressField::Ip));
    }
    // Typing changes the value read (each part, a line edit, tells of its own changes); blank
    // parts stay empty between the dots.
    test::RetypeLastIpPart(*dialog, "99");
    dialog->Field(AddressField::Ip)->Part(2)->clear();
    EXPECT_EQ(ip->text(QAccessible::Value).toStdString(), "10.66..99");
    EXPECT_TRUE(ip->state().focused);  // its last part has the keyboard
    EXPECT_EQ(Of("1009")->text(QAccessible::Value).toStdString(), "8.8.8.8");
    dialog->Field(AddressField::Dns)->Clear();
    // With all four parts blank the value is empty text, not three bare dots.
    EXPECT_EQ(Of("1009")->text(QAccessible::Value).toStdString(), "");
    EXPECT_FALSE(Of("1009")->state().focused);
}

}  // namespace
}  // namespace korvane::qt
