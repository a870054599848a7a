// SPDX-License-Identifier: MIT
#include "ui/qt/device_list.h"

#include <QFocusEvent>

namespace korvane::qt {

CDeviceList::CDeviceList(QWidget* parent) : QTableWidget(0, 0, parent) {}

void CDeviceList::focusInEvent(QFocusEvent* event) {
    const bool hadCurrent = currentIndex().isValid();
    takingFocus = true;
    QTableWidget::focusInEvent(event);
    // Put back "no focused row" without a selection change: the next arrow key or click
    // then picks a row, as it does in the platform's list.
    if (!hadCurrent && currentIndex().isValid()) {
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    takingFocus = false;
}

}  // namespace korvane::qt
