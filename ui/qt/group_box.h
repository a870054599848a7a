// SPDX-License-Identifier: MIT
#pragma once

#include <QCommonStyle>
#include <QGroupBox>

namespace korvane::qt {

// A group box as the platform's dialogs draw one: an etched frame that starts at the middle of
// the caption's line, and the caption set in from the frame's left edge, breaking its top line.
// Some styles put the caption above the frame at the very left and draw the frame faintly,
// which at the template's position puts the caption against the window's edge.
class CGroupBox final : public QGroupBox {
public:
    explicit CGroupBox(const QString& title, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Draws only; the widget keeps the application's style for everything else.
    QCommonStyle etched;
};

}  // namespace korvane::qt
