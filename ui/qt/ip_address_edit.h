// SPDX-License-Identifier: MIT
#pragma once

#include <QWidget>
#include <array>

#include "window/dialog_view.h"

class QLineEdit;

namespace korvane::qt {

// An IPv4 address field made of four octet parts, one tab stop as a whole. Typing '.' or a
// part's third digit moves on to the next part; values above 255 become 255; Backspace at a
// part's start and the arrow keys at its edges cross into the neighbouring part. A pasted
// dotted address fills the parts (see Paste).
class CIpAddressEdit final : public QWidget {
public:
    explicit CIpAddressEdit(QWidget* parent = nullptr);

    // Blank parts read as nullopt.
    AddressParts Parts() const;
    void SetAddress(const std::array<std::uint8_t, 4>& octets);
    void Clear();
    // The part's own text as shown.
    QString PartText(int part) const;
    // The parts' texts joined by dots ("10.66..1" with the third blank); empty when all are.
    QString Text() const;
    QLineEdit* Part(int part) const { return parts.at(static_cast<std::size_t>(part)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Caret { Start, End, SelectAll };
    int IndexOf(QObject* watched) const;
    void Enter(int part, Caret caret);
    void Edited(int part);
    void LeaveByTab(bool forward);
    void Paste(int part, const QString& pasted);
    void ShowContextMenu(int part, const QPoint& globalPos);

    std::array<QLineEdit*, 4> parts{};
    // Between the parts, where the dots are drawn.
    std::array<QRect, 3> dots{};
};

}  // namespace korvane::qt
