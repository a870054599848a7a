// SPDX-License-Identifier: MIT
// Draws the application icon at one size: an encoder box with a search lens over it.
//
//   korvane_draw_icon SIZE OUTPUT.png
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvane_draw_icon SIZE OUTPUT.png\n");
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size < 8 || size > 1024) return 2;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 48.0, size / 48.0);

    // The box, with its front panel and two status lights.
    QLinearGradient body(0, 8, 0, 36);
    body.setColorAt(0, QColor(0x3b, 0x6e, 0xc4));
    body.setColorAt(1, QColor(0x1c, 0x3a, 0x73));
    p.setPen(QPen(QColor(0x10, 0x22, 0x44), 1.5));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(3, 10, 36, 24), 4, 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xdd, 0xe7, 0xf5));
    p.drawRect(QRectF(8, 15, 18, 8));
    p.setBrush(QColor(0x4c, 0xd9, 0x64));
    p.drawEllipse(QPointF(31, 19), 2.2, 2.2);
    p.setBrush(QColor(0xff, 0xb0, 0x20));
    p.drawEllipse(QPointF(31, 27), 2.2, 2.2);

    // The lens.
    p.setPen(QPen(QColor(0x30, 0x30, 0x30), 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(37, 37), QPointF(45, 45));
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 3));
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(QPointF(31, 31), 8.5, 8.5);
    p.end();
    return image.save(argv[2], "PNG") ? 0 : 1;
}
