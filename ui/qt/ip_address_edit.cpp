// SPDX-License-Identifier: MIT
#include "ui/qt/ip_address_edit.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>

namespace korvane::qt {
namespace {

// A screen reader's view of the field: one editable text, named by its label (the label whose
// buddy it is), whose value and text are the dotted address; its four parts, where the typing
// happens, are its children.
class CIpAddressAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit CIpAddressAccessible(CIpAddressEdit* field)
        : QAccessibleWidget(field, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) return Dotted();
        return QAccessibleWidget::text(kind);
    }

    // The text as a whole, read only: no selection or caret of its own.
    QString text(int start, int end) const override { return Dotted().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(Dotted().size()); }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return QString();
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        state.focusable = true;
        state.focused = widget()->isAncestorOf(QApplication::focusWidget());
        return state;
    }

private:
    QString Dotted() const { return static_cast<CIpAddressEdit*>(widget())->Text(); }
};

// The field has no meta-object of its own: Qt asks for it by its base's class name first.
QAccessibleInterface* AccessibleFor(const QString& className, QObject* object) {
    auto* field = dynamic_cast<CIpAddressEdit*>(object);
    if (field == nullptr || className != QLatin1String("QWidget")) return nullptr;
    return new CIpAddressAccessible(field);
}

}  // namespace

// The control draws its whole face, frame, background and dots, in one pass; the parts draw
// their text only. Parts that filled their own background overpainted the frame wherever
// scaling rounded their edges onto it, and left the frame showing under the dots alone.
CIpAddressEdit::CIpAddressEdit(QWidget* parent) : QWidget(parent) {
    static const bool kFactoryInstalled = [] {
        QAccessible::installFactory(&AccessibleFor);
        return true;
    }();
    (void)kFactoryInstalled;
    auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), this);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto* part = new QLineEdit(this);
        part->setObjectName(QString("part%1").arg(i));
        part->setFrame(false);
        part->setAlignment(Qt::AlignCenter);
        part->setMaxLength(3);
        part->setValidator(digits);
        QPalette see = part->palette();
        see.setColor(QPalette::Base, Qt::transparent);
        part->setPalette(see);
        part->setAutoFillBackground(false);
        // The control is one tab stop, its first part; the others take the focus only by
        // click or from a neighbouring part.
        part->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
        part->installEventFilter(this);
        const int index = static_cast<int>(i);
        connect(part, &QLineEdit::textEdited, this, [this, index] { Edited(index); });
        parts[i] = part;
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

QString CIpAddressEdit::Text() const {
    QStringList texts;
    bool blank = true;
    for (const auto* part : parts) {
        texts << part->text();
        blank = blank && part->text().isEmpty();
    }
    return blank ? QString() : texts.join('.');
}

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

// Pasting works as typing the text's numbers into the parts would: each part takes one number,
// values over 255 become 255. A whole address (four numbers) fills all four parts from
// whichever part has the caret; fewer numbers fill the part with the caret and those after
// it. Text that is not one to four numbers of up to three digits joined by single dots (white
// space around it aside) changes nothing, as the control takes only digits.
void CIpAddressEdit::Paste(int part, const QString& pasted) {
    static const QRegularExpression kNumber("^[0-9]{1,3}$");
    const QStringList numbers = pasted.trimmed().split('.');
    if (numbers.size() > static_cast<int>(parts.size())) return;
    for (const QString& number : numbers) {
        if (!kNumber.match(number).hasMatch()) return;
    }
    const int first = numbers.size() == static_cast<int>(parts.size()) ? 0 : part;
    if (first + numbers.size() > static_cast<int>(parts.size())) return;
    if (numbers.size() == 1) {
        // One number goes in at the caret, as into a plain part.
        QLineEdit* edit = Part(part);
        edit->insert(numbers[0]);
        Edited(part);
        return;
    }
    for (int i = 0; i < numbers.size(); ++i) {
        const QString& number = numbers[i];
        Part(first + i)->setText(number.toInt() > 255 ? QString("255") : number);
    }
    Enter(first + static_cast<int>(numbers.size()) - 1, Caret::End);
}

void CIpAddressEdit::ShowContextMenu(int part, const QPoint& globalPos) {
    QMenu* menu = Part(part)->createStandardContextMenu();
    menu->setObjectName("partMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (QAction* action : menu->actions()) {
        // Not every Qt names the menu's actions; their texts are the line edit's own.
        if (action->objectName() != "edit-paste" &&
            !action->text().startsWith(QLineEdit::tr("&Paste"))) {
            continue;
        }
        action->setObjectName("edit-paste");
        disconnect(action, &QAction::triggered, nullptr, nullptr);
        connect(action, &QAction::triggered, this,
                [this, part] { Paste(part, QApplication::clipboard()->text()); });
    }
    menu->popup(globalPos);
}

bool CIpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int index = IndexOf(watched);
    if (index < 0) return QWidget::eventFilter(watched, event);
    // The frame shows whether the control has the focus.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
    if (event->type() == QEvent::ContextMenu) {
        ShowContextMenu(index, static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        // The X selection's middle-button paste.
        auto* mouse = static_cast<QMouseEvent*>(event);
        QClipboard* clipboard = QApplication::clipboard();
        if (mouse->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
            Paste(index, clipboard->text(QClipboard::Selection));
            return true;
        }
    }
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Paste)) {
        Paste(index, QApplication::clipboard()->text());
        return true;
    }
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
    return QWidget::eventFilter(watched, event);
}

void CIpAddressEdit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame panel;
    panel.initFrom(this);
    panel.rect = rect();
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken;
    for (const auto* part : parts) {
        if (part->hasFocus()) panel.state |= QStyle::State_HasFocus;
    }
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    for (const QRect& dot : dots) painter.drawText(dot, Qt::AlignCenter, QStringLiteral("."));
}

void CIpAddressEdit::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const QRect area = rect().adjusted(frame, frame, -frame, -frame);
    const int dotWidth = std::max(4, fontMetrics().horizontalAdvance('.') + 2);
    const int partWidth = (area.width() - 3 * dotWidth) / 4;
    // The pixels that do not divide evenly go to the outer parts.
    const int spare = area.width() - 3 * dotWidth - 4 * partWidth;
    int x = area.left();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        int width = partWidth;
        if (i == 0) width += spare / 2;
        if (i == 3) width += spare - spare / 2;
        parts[i]->setGeometry(x, area.top(), width, area.height());
        x += width;
        if (i < dots.size()) {
            dots[i] = QRect(x, area.top(), dotWidth, area.height());
            x += dotWidth;
        }
    }
}

}  // namespace korvane::qt
