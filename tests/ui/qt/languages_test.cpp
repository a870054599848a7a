// SPDX-License-Identifier: MIT
// The window in each user language: Chinese shows the original texts exactly, every other
// language English, and every text shown has its entry in both translation files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QAccessible>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <set>

#include "tests/support/device_host.h"
#include "tests/support/env_scope.h"
#include "tests/ui/qt/qt_support.h"
#include "ui/qt/translations.h"

namespace korvane::qt {
namespace {

// Asked after the window's translation, so only for a text that it has no entry for.
class CMissSpy final : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        // Qt's own texts (its message box's OK among them) come from Qt's translations.
        if (std::string_view(context) == "korvane") misses.insert(source);
        return QString();
    }
    bool isEmpty() const override { return false; }
    mutable std::set<std::string> misses;
};

bool HasCjk(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
    }
    return false;
}

class LanguagesTest : public ::testing::Test {
protected:
    LanguagesTest() { test::App(); }
    ~LanguagesTest() override { UseLanguage(UiLanguage::Chinese); }

    // Opens the window with every port taken, so that it shows its one message too.
    void OpenWithoutPort() {
        for (const int port : ManagerPortSequence()) {
            host.network.takenPorts.insert(static_cast<std::uint16_t>(port));
        }
        dialog =
            std::make_unique<CDeviceDialog>(host.sockets, korvane::test::Responder(host.services));
        std::function<void()> watch = [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                messages.push_back(box->text());
                box->button(QMessageBox::Ok)->click();
                return;
            }
            QTimer::singleShot(10, watch);
        };
        QTimer::singleShot(10, watch);
        EXPECT_FALSE(dialog->InitDialog());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    // Every text the window shows and every name and description a screen reader reads.
    std::vector<QString> Texts() const {
        std::vector<QString> texts{dialog->windowTitle()};
        for (const QString& m : messages) texts.push_back(m);
        for (QWidget* w : dialog->findChildren<QWidget*>()) {
            if (auto* b = qobject_cast<QPushButton*>(w)) texts.push_back(b->text());
            if (auto* l = qobject_cast<QLabel*>(w)) texts.push_back(l->text());
            if (auto* g = qobject_cast<QGroupBox*>(w)) texts.push_back(g->title());
            if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w)) {
                texts.push_back(a->text(QAccessible::Name));
                texts.push_back(a->text(QAccessible::Description));
            }
        }
        const QTableWidget* list = dialog->DeviceList();
        for (int c = 0; c < list->columnCount(); ++c) {
            texts.push_back(list->horizontalHeaderItem(c)->text());
        }
        return texts;
    }
    QString Text(const char* name) const {
        if (auto* l = dialog->findChild<QLabel*>(name)) return l->text();
        if (auto* b = dialog->findChild<QPushButton*>(name)) return b->text();
        return "<none>";
    }

    korvane::test::CDeviceHost host;
    std::unique_ptr<CDeviceDialog> dialog;
    std::vector<QString> messages;
};

TEST_F(LanguagesTest, WithAChineseLanguageTheTextsAreTheOriginalOnes) {
    ASSERT_TRUE(UseLanguage(UiLanguage::Chinese));
    ASSERT_NO_FATAL_FAILURE(OpenWithoutPort());
    EXPECT_EQ(dialog->windowTitle().toStdString(), "查找直接设备 Ver:2.2.2");
    EXPECT_THAT(messages, ::testing::ElementsAre(QString("无法通信端口")));
    EXPECT_EQ(Text("notice").toStdString(), "IP成功修改后设备会自动重启，大约需要五分钟。");
    EXPECT_EQ(Text("1001").toStdString(), "Search");
    EXPECT_EQ(Text("1010").toStdString(), "Change IP");
    EXPECT_EQ(Text("labelGateway").toStdString(), "Gateway");
    EXPECT_EQ(dialog->DeviceList()->horizontalHeaderItem(2)->text().toStdString(), "mask");
    EXPECT_EQ(dialog->Field(AddressField::Ip)->Part(0)->accessibleName().toStdString(),
              "IP，第 1 段（共 4 段）");
}

TEST_F(LanguagesTest, WithAnyOtherLanguageEveryTextIsEnglish) {
    ASSERT_TRUE(UseLanguage(UiLanguage::English));
    ASSERT_NO_FATAL_FAILURE(OpenWithoutPort());
    EXPECT_EQ(dialog->windowTitle().toStdString(), "Device Search Ver:2.2.2");
    EXPECT_THAT(messages, ::testing::ElementsAre(QString("Cannot open a communication port")));
    EXPECT_EQ(Text("notice").toStdString(), "The device restarts after a change: about 5 min.");
    EXPECT_EQ(dialog->Field(AddressField::Dns)->Part(3)->accessibleName().toStdString(),
              "DNS, part 4 of 4");
    for (const QString& text : Texts()) EXPECT_FALSE(HasCjk(text)) << text.toStdString();
    // The notice still fits its place in the template.
    const QFontMetrics metrics(dialog->font());
    auto* notice = dialog->findChild<QLabel*>("notice");
    EXPECT_LE(metrics.horizontalAdvance(notice->text()), notice->width());
}

TEST_F(LanguagesTest, EveryTextShownHasItsTranslationInBothLanguages) {
    for (const UiLanguage language : {UiLanguage::Chinese, UiLanguage::English}) {
        CMissSpy spy;
        QCoreApplication::installTranslator(&spy);
        ASSERT_TRUE(UseLanguage(language));  // asked before the spy
        messages.clear();
        ASSERT_NO_FATAL_FAILURE(OpenWithoutPort());
        EXPECT_THAT(spy.misses, ::testing::IsEmpty()) << static_cast<int>(language);
        // A text without an entry is caught.
        Tr("a text without an entry");
        EXPECT_THAT(spy.misses, ::testing::ElementsAre("a text without an entry"));
        dialog.reset();
        QCoreApplication::removeTranslator(&spy);
    }
}

TEST(ProgramLanguage, KorvaneLangForcesOne) {
    const struct {
        const char* value;
        UiLanguage expected;
    } cases[] = {{"en", UiLanguage::English},
                 {"zh_CN.UTF-8", UiLanguage::Chinese},
                 {"de", UiLanguage::English},
                 {"zh-TW", UiLanguage::Chinese}};
    for (const auto& c : cases) {
        const korvane::test::CEnvScope variable("KORVANE_LANG", c.value);
        EXPECT_EQ(ProgramLanguage(), c.expected) << c.value;
    }
}

}  // namespace
}  // namespace korvane::qt
