// SPDX-License-Identifier: MIT
#include "ui/qt/translations.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <memory>

namespace korvane::qt {
namespace {

// The one context of the window's translation files.
constexpr char kContext[] = "korvane";

std::unique_ptr<QTranslator>& Installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

UiLanguage ProgramLanguage() {
    const QStringList languages = QLocale::system().uiLanguages();
    const QByteArray system = languages.isEmpty() ? QByteArray() : languages.first().toUtf8();
    const QByteArray forced = qgetenv("KORVANE_LANG");
    return ChooseUiLanguage(forced.constData(), system.toStdString());
}

bool UseLanguage(UiLanguage language) {
    auto& installed = Installed();
    if (installed) QCoreApplication::removeTranslator(installed.get());
    installed = std::make_unique<QTranslator>();
    const QString file = language == UiLanguage::Chinese ? QStringLiteral(":/i18n/korvane_zh_CN.qm")
                                                         : QStringLiteral(":/i18n/korvane_en.qm");
    if (!installed->load(file)) {
        installed.reset();
        return false;
    }
    return QCoreApplication::installTranslator(installed.get());
}

QString Tr(const char* source) {
    if (source == nullptr || *source == '\0') return QString();
    return QCoreApplication::translate(kContext, source);
}

}  // namespace korvane::qt
