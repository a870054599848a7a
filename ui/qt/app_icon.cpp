// SPDX-License-Identifier: MIT
#include "ui/qt/app_icon.h"

namespace korvane::qt {

// Gathers three embedded images in one icon, from which Qt picks by size.
QIcon AppIcon() {
    QIcon icon;
    for (const int size : {48, 32, 16}) {
        icon.addFile(QString(":/icons/korvane-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace korvane::qt
