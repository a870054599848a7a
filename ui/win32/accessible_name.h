// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <string>

namespace korvane::win32 {

// Gives `control` the name a screen reader reads for it: its WM_GETOBJECT answers with the
// system's own accessible object for it, whose name is `name`; with `textAsValue` its window
// text is the object's value too (an address control's dotted address, the picked MAC).
// Everything else (role, state, children, location) stays the system's. Ends with the
// control. False when the control could not be subclassed.
bool SetAccessibleName(HWND control, const std::u16string& name, bool textAsValue);

}  // namespace korvane::win32
