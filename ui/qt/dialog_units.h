// SPDX-License-Identifier: MIT
#pragma once

#include <QRect>

#include "window/dialog_template.h"

namespace korvane::qt {

// Fixed dialog base units, so that the layout depends neither on the locale nor on the fonts
// installed: those of a 9-point dialog font at 96 DPI (12-pixel em), whose average Latin
// letter is 7 pixels wide and whose line is 14 pixels high. One horizontal dialog unit is a
// quarter of the first, one vertical unit an eighth of the second.
inline constexpr int kBaseUnitX = 7;
inline constexpr int kBaseUnitY = 14;
inline constexpr int kDialogFontPixels = 12;
inline constexpr char kDialogFontFamily[] = "WenQuanYi Micro Hei";

// a * b / c rounded half away from zero, for non-negative values.
constexpr int MulDiv(int a, int b, int c) { return (a * b * 2 + c) / (c * 2); }

// A rectangle in dialog units as pixels: each edge is converted on its own, so adjacent
// controls stay adjacent.
inline QRect DialogRect(int x, int y, int width, int height) {
    const int left = MulDiv(x, kBaseUnitX, 4);
    const int top = MulDiv(y, kBaseUnitY, 8);
    const int right = MulDiv(x + width, kBaseUnitX, 4);
    const int bottom = MulDiv(y + height, kBaseUnitY, 8);
    return QRect(left, top, right - left, bottom - top);
}

inline QRect DialogRect(const TemplateControl& control) {
    return DialogRect(control.x, control.y, control.width, control.height);
}

}  // namespace korvane::qt
