// SPDX-License-Identifier: MIT
#include "ui/qt/device_dialog.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>

#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/group_box.h"
#include "ui/qt/translations.h"

namespace korvane::qt {
namespace {

// Builds a fixed-size Qt window from the dialog template and ties it to a separate logic object.
// Button clicks and row changes go to the logic, which reads and updates the window through the
// view methods. Search replies are copied and queued, so they are handled later on the window's
// own thread. The controls are built before the logic and the logic is destroyed before them, so
// the list and reply handlers check that it exists.
QString FromWide(const std::u16string& text) { return QString::fromStdU16String(text); }

QPushButton* MakeButton(QWidget* parent, const TemplateControl& control) {
    auto* button = new QPushButton(Tr(TemplateText(control)), parent);
    button->setObjectName(QString::number(control.id));
    // No button is ever the default one: Enter alone never presses a button that lacks focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(DialogRect(control));
    return button;
}

QLabel* MakeStatic(QWidget* parent, const TemplateControl& control) {
    auto* label = new QLabel(Tr(TemplateText(control)), parent);
    label->setObjectName(control.id >= 0 ? QString::number(control.id) : control.name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(DialogRect(control));
    return label;
}

}  // namespace

CDeviceDialog::CDeviceDialog(platform::ISocketFactory& sockets,
                             std::unique_ptr<IResponderPeer> responderPeer, QWidget* parent)
    : QDialog(parent) {
    BuildTemplate();
    // Comes after the template, so that the controls behind the view methods exist once the logic
    // holds this view.
    logic = std::make_unique<CkorvaneDlg>(*this, sockets, std::move(responderPeer));
}

// The logic goes first: its endpoint joins the receive thread while this window still
// exists; replies still queued for the window are dropped with it.
CDeviceDialog::~CDeviceDialog() { logic.reset(); }

void CDeviceDialog::BuildTemplate() {
    // Own taskbar button, title and close box; no minimise or maximise box, fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(KORVANE_DIALOG_CAPTION);
    // Big and small icon alike. The window manager draws a minimised window's icon and no
    // drag icon is ever asked for, so nothing stands for that painting here.
    setWindowIcon(AppIcon());
    QFont font(kDialogFontFamily);
    font.setPixelSize(kDialogFontPixels);
    setFont(font);
    setFixedSize(DialogRect(0, 0, kDialogWidth, kDialogHeight).size());

    testButton = MakeButton(this, TemplateControlNamed("test"));
    testButton->hide();
    searchButton = MakeButton(this, TemplateControlNamed("search"));
    constexpr const TemplateControl& machine = TemplateControlNamed("machine");
    machineGroup = new CGroupBox(Tr(TemplateText(machine)), this);
    machineGroup->setObjectName(machine.name);
    machineGroup->setGeometry(DialogRect(machine));

    deviceList = new CDeviceList(this);
    deviceList->setObjectName(QString::number(KORVANE_ID_LIST));
    deviceList->setGeometry(DialogRect(TemplateControlNamed("list")));
    deviceList->setSelectionBehavior(QAbstractItemView::SelectRows);
    deviceList->setSelectionMode(QAbstractItemView::SingleSelection);
    deviceList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deviceList->setTabKeyNavigation(false);
    deviceList->setSortingEnabled(false);
    deviceList->setShowGrid(true);
    deviceList->setWordWrap(false);
    deviceList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    deviceList->verticalHeader()->hide();
    deviceList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    deviceList->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 3);
    deviceList->horizontalHeader()->setSectionsClickable(false);
    deviceList->horizontalHeader()->setHighlightSections(false);
    deviceList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    // A screen reader names each control by the label before it in the template: the labels
    // are their controls' buddies. The list's is the frame around it.
    deviceList->setAccessibleName(machineGroup->title());
    QLabel* labelMac = MakeStatic(this, TemplateControlNamed("labelMAC"));
    std::array<QLabel*, 4> labels{};
    labels[0] = MakeStatic(this, TemplateControlNamed("labelIP"));
    labels[1] = MakeStatic(this, TemplateControlNamed("labelMask"));
    labels[2] = MakeStatic(this, TemplateControlNamed("labelGateway"));
    macLabel = MakeStatic(this, TemplateControlNamed("macLabel"));
    labelMac->setBuddy(macLabel);
    macLabel->setAccessibleName(labelMac->text());
    const TemplateControl* addressControls[] = {
        &TemplateControlNamed("ip"), &TemplateControlNamed("mask"),
        &TemplateControlNamed("gateway"), &TemplateControlNamed("dns")};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i == 3) labels[3] = MakeStatic(this, TemplateControlNamed("labelDNS"));
        fields[i] = new CIpAddressEdit(this);
        fields[i]->setObjectName(QString::number(addressControls[i]->id));
        fields[i]->setGeometry(DialogRect(*addressControls[i]));
        labels[i]->setBuddy(fields[i]);
        for (int part = 0; part < 4; ++part) {
            fields[i]->Part(part)->setAccessibleName(
                Tr("%1, part %2 of 4").arg(labels[i]->text()).arg(part + 1));
        }
    }
    changeIpButton = MakeButton(this, TemplateControlNamed("changeIp"));
    MakeStatic(this, TemplateControlNamed("notice"));

    QWidget* order[] = {testButton, searchButton, deviceList, fields[0],
                        fields[1],  fields[2],    fields[3],  changeIpButton};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    connect(testButton, &QPushButton::clicked, this, [this] { logic->OnTest(); });
    connect(searchButton, &QPushButton::clicked, this, [this] { logic->OnSearch(); });
    connect(changeIpButton, &QPushButton::clicked, this, [this] { logic->OnChangeIp(); });
    auto* selection = deviceList->selectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection& deselected) {
                std::vector<int> rows;
                for (const auto& index : selected.indexes()) rows.push_back(index.row());
                for (const auto& index : deselected.indexes()) rows.push_back(index.row());
                ReportItemStates(std::move(rows));
            });
    connect(selection, &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                ReportItemStates({current.row(), previous.row()});
            });
}

// One notification per row whose state changed, carrying its new state, as the platform's
// list control sends them.
void CDeviceDialog::ReportItemStates(std::vector<int> rows) {
    if (deviceList->TakingFocus() || !logic) return;
    // unique drops only neighbouring repeats, so the sort must come first: {2, 2, 0, 0} becomes
    // {0, 2}.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const auto* selection = deviceList->selectionModel();
    const int current = selection->currentIndex().row();
    for (const int row : rows) {
        if (row < 0 || row >= deviceList->rowCount()) continue;
        // The state is read from the model now, not taken from the signal. A row that is both
        // selected and current reports both bits; one that has lost both reports 0.
        const std::uint32_t state = (selection->isRowSelected(row) ? kItemSelected : 0u) |
                                    (row == current ? kItemFocused : 0u);
        logic->OnListItemChanged(state);
    }
}

bool CDeviceDialog::InitDialog() { return logic->OnInitDialog(); }

std::u16string CDeviceDialog::Localized(std::u16string_view text) const {
    return Tr(QString::fromStdU16String(std::u16string(text)).toUtf8().constData())
        .toStdU16String();
}

void CDeviceDialog::SetTitle(const std::u16string& title) { setWindowTitle(FromWide(title)); }

void CDeviceDialog::InsertColumn(int column, const std::u16string& heading, int widthPixels) {
    deviceList->insertColumn(column);
    auto* item = new QTableWidgetItem(FromWide(heading));
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    deviceList->setHorizontalHeaderItem(column, item);
    deviceList->setColumnWidth(column, widthPixels);
}

// Only the rows go; the columns and their headings stay for the next AppendRow.
void CDeviceDialog::DeleteAllRows() { deviceList->setRowCount(0); }

void CDeviceDialog::AppendRow(const RowTexts& texts) {
    const int row = deviceList->rowCount();
    deviceList->insertRow(row);
    for (std::size_t column = 0; column < texts.size(); ++column) {
        auto* item = new QTableWidgetItem(FromWide(texts[column]));
        // The flags leave out editing and dragging, so a cell can only be selected.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        deviceList->setItem(row, static_cast<int>(column), item);
    }
}

// Returns -1 when nothing is selected. The selected rows come in no promised order, so the lowest
// number is searched for.
int CDeviceDialog::FirstSelectedRow() const {
    const QModelIndexList rows = deviceList->selectionModel()->selectedRows();
    int first = -1;
    for (const auto& index : rows) {
        if (first < 0 || index.row() < first) first = index.row();
    }
    return first;
}

// The label is named "MAC"; what it shows is its description.
void CDeviceDialog::SetLabelText(const std::u16string& text) {
    macLabel->setText(FromWide(text));
    macLabel->setAccessibleDescription(macLabel->text());
}

void CDeviceDialog::SetAddress(AddressField field, const std::array<std::uint8_t, 4>& octets) {
    Field(field)->SetAddress(octets);
}

AddressParts CDeviceDialog::GetAddress(AddressField field) const { return Field(field)->Parts(); }

void CDeviceDialog::ShowMessage(const std::u16string& text) {
    // QCoreApplication's name defaults to the executable's file name.
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), FromWide(text),
                    QMessageBox::Ok, this);
    box.setObjectName("message");
    // A message box is a window of its own and would not inherit the dialog's font.
    box.setFont(font());
    // Blocks the caller until the box is closed, but its event loop keeps running, so queued
    // search replies can reach the logic meanwhile.
    box.exec();
}

// The reply is captured by value because the caller's packet may be gone when the queue runs. The
// queued connection also means that OnSearchReply never runs inside this call, even on the
// window's own thread.
void CDeviceDialog::PostSearchReply(const DiscoveryPacket& reply) {
    QMetaObject::invokeMethod(
        this,
        [this, copy = reply] {
            if (logic) logic->OnSearchReply(copy);
        },
        Qt::QueuedConnection);
}

void CDeviceDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The OK command does nothing; a push button with the focus takes Enter as a press,
        // as in the platform's dialogs.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) button->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);  // Esc: Cancel ends the dialog
}

}  // namespace korvane::qt
