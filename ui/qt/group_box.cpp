// SPDX-License-Identifier: MIT
#include "ui/qt/group_box.h"

#include <QPainter>
#include <QStyleOptionGroupBox>

namespace korvane::qt {

// Paints a titled box from the widget's current options through a private common style, leaving
// all other behaviour to the base class.
CGroupBox::CGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void CGroupBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    etched.drawComplexControl(QStyle::CC_GroupBox, &option, &painter, this);
}

}  // namespace korvane::qt
