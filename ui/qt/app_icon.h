// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>

namespace korvane::qt {

// The application icon: the images of 48, 32 and 16 pixels drawn at build time.
QIcon AppIcon();

}  // namespace korvane::qt
