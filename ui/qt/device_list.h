// SPDX-License-Identifier: MIT
#pragma once

#include <QTableWidget>

namespace korvane::qt {

// The device list. Taking the keyboard focus only redraws the focused row, if there is one:
// Qt's item views would make the first row current, which the platform's list control never
// does, and the window's logic would hear of it as an item change.
class CDeviceList final : public QTableWidget {
public:
    explicit CDeviceList(QWidget* parent = nullptr);

    // True while the focus is coming in: changes of the current row then are not the user's.
    bool TakingFocus() const { return takingFocus; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    bool takingFocus = false;
};

}  // namespace korvane::qt
