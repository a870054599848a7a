// SPDX-License-Identifier: MIT
#include "ui/qt/group_box.h"

#include <QPainter>
#include <QStyleOptionGroupBox>

namespace korvane::qt {

CGroupBox::CGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

QStyleOptionGroupBox CGroupBox::Option() const {
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    // The etched line's dark half; the caption in the window's text colour.
    option.textColor = palette().color(QPalette::WindowText);
    return option;
}

QRect CGroupBox::CaptionRect() const {
    const QStyleOptionGroupBox option = Option();
    return etched.subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
}

void CGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QStyleOptionGroupBox option = Option();
    etched.drawComplexControl(QStyle::CC_GroupBox, &option, &painter, this);
}

}  // namespace korvane::qt
