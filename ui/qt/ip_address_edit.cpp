// SPDX-License-Identifier: MIT
#include "ui/qt/ip_address_edit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace korvane::qt {

CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), this);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto* part = new QLineEdit(this);
        part->setObjectName(QString("part%1").arg(i));
        part->setFrame(false);
        part->setAlignment(Qt::AlignCenter);
        part->setMaxLength(3);
        part->setValidator(digits);
        // The control is one tab stop, its first part; the others take the focus only by
        // click or from a neighbouring part.
        part->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        part->installEventFilter(this);
        const int index = static_cast<int>(i);
        connect(part, &QLineEdit::textEdited, this, [this, index] { Edited(index); });
        parts[i] = part;
    }
    for (auto& dot : dots) {
        dot = new QLabel(".", this);
        dot->setAlignment(Qt::AlignCenter);
        dot->setBackgroundRole(QPalette::Base);
    }
    setFocusPolicy(Qt::StrongFocus);
    setFocusProxy(parts[0]);
}

AddressParts CIpAddressEdit::Parts() const {
    AddressParts out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const QString text = parts[i]->text();
        if (!text.isEmpty()) out[i] = static_cast<std::uint8_t>(std::min(text.toInt(), 255));
    }
    return out;
}

void CIpAddressEdit::SetAddress(const std::array<std::uint8_t, 4>& octets) {
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i]->setText(QString::number(octets[i]));
}

void CIpAddressEdit::Clear() {
    for (auto* part : parts) part->clear();
}

QString CIpAddressEdit::PartText(int part) const { return Part(part)->text(); }

int CIpAddressEdit::IndexOf(QObject* watched) const {
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == watched) return static_cast<int>(i);
    }
    return -1;
}

void CIpAddressEdit::Enter(int part, Caret caret) {
    QLineEdit* target = Part(part);
    target->setFocus(Qt::OtherFocusReason);
    switch (caret) {
        case Caret::Start:
            target->setCursorPosition(0);
            break;
        case Caret::End:
            target->setCursorPosition(static_cast<int>(target->text().size()));
            break;
        case Caret::SelectAll:
            target->selectAll();
            break;
    }
}

void CIpAddressEdit::Edited(int part) {
    QLineEdit* edit = Part(part);
    if (edit->text().toInt() > 255) edit->setText("255");
    if (edit->text().size() == 3 && edit->cursorPosition() == 3 && part < 3) {
        Enter(part + 1, Caret::SelectAll);
    }
}

void CIpAddressEdit::LeaveByTab(bool forward) {
    const Qt::FocusReason reason = forward ? Qt::TabFocusReason : Qt::BacktabFocusReason;
    QWidget* w = this;
    for (;;) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w == this || w == nullptr) return;
        if (isAncestorOf(w) || w->window() != window()) continue;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled()) {
            w->setFocus(reason);
            return;
        }
    }
}

bool CIpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index < 0 || event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* edit = Part(index);
    const bool caretOnly = !edit->hasSelectedText();
    const int caret = edit->cursorPosition();
    const int length = static_cast<int>(edit->text().size());
    switch (key->key()) {
        case Qt::Key_Tab:
            if (key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) break;
            LeaveByTab(!(key->modifiers() & Qt::ShiftModifier));
            return true;
        case Qt::Key_Backtab:
            LeaveByTab(false);
            return true;
        case Qt::Key_Period:
            if (index < 3 && length > 0) Enter(index + 1, Caret::SelectAll);
            return true;
        case Qt::Key_Backspace:
        case Qt::Key_Left:
            if (caretOnly && caret == 0 && index > 0) {
                Enter(index - 1, Caret::End);
                return true;
            }
            break;
        case Qt::Key_Right:
            if (caretOnly && caret == length && index < 3) {
                Enter(index + 1, Caret::Start);
                return true;
            }
            break;
        default:
            // A digit into a full part goes on into the next one.
            if (key->text().size() == 1 && key->text()[0].isDigit() && caretOnly && length == 3 &&
                caret == 3 && index < 3) {
                Enter(index + 1, Caret::SelectAll);
                Part(index + 1)->insert(key->text());
                Edited(index + 1);
                return true;
            }
            break;
    }
    return QFrame::eventFilter(watched, event);
}

void CIpAddressEdit::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    const QRect area = contentsRect();
    const int dotWidth = std::max(4, fontMetrics().horizontalAdvance('.') + 2);
    const int partWidth = (area.width() - 3 * dotWidth) / 4;
    int x = area.left();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        parts[i]->setGeometry(x, area.top(), partWidth, area.height());
        x += partWidth;
        if (i < dots.size()) {
            dots[i]->setGeometry(x, area.top(), dotWidth, area.height());
            x += dotWidth;
        }
    }
}

}  // namespace korvane::qt
