// SPDX-License-Identifier: MIT
#include "ui/qt/device_dialog.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>

#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_units.h"
#include "ui/qt/group_box.h"

namespace korvane::qt {
namespace {

QString FromWide(const std::u16string& text) { return QString::fromStdU16String(text); }

QPushButton* MakeButton(QWidget* parent, const char* id, const char* text, QRect rect) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(id);
    // No button is ever the default one: Enter alone never presses a button that lacks focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setGeometry(rect);
    return button;
}

QLabel* MakeStatic(QWidget* parent, const char* name, const QString& text, QRect rect) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(rect);
    return label;
}

}  // namespace

CDeviceDialog::CDeviceDialog(platform::ISocketFactory& sockets,
                             const ResponderServices& responderServices, QWidget* parent)
    : QDialog(parent) {
    BuildTemplate();
    logic = std::make_unique<CkorvaneDlg>(*this, sockets, responderServices);
}

// The logic goes first: its endpoint joins the receive thread while this window still
// exists; replies still queued for the window are dropped with it.
CDeviceDialog::~CDeviceDialog() { logic.reset(); }

void CDeviceDialog::BuildTemplate() {
    // Own taskbar button, title and close box; no minimise or maximise box, fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Machine Search V2");
    // Big and small icon alike. The window manager draws a minimised window's icon and no
    // drag icon is ever asked for, so nothing stands for that painting here.
    setWindowIcon(AppIcon());
    QFont font(kDialogFontFamily);
    font.setPixelSize(kDialogFontPixels);
    setFont(font);
    setFixedSize(DialogRect(0, 0, 357, 251).size());

    testButton = MakeButton(this, "1000", "Test", DialogRect(304, 229, 50, 14));
    testButton->hide();
    searchButton = MakeButton(this, "1001", "Search", DialogRect(299, 122, 50, 14));
    machineGroup = new CGroupBox("Machine", this);
    machineGroup->setObjectName("machine");
    machineGroup->setGeometry(DialogRect(0, 1, 357, 117));

    deviceList = new CDeviceList(this);
    deviceList->setObjectName("1003");
    deviceList->setGeometry(DialogRect(4, 11, 349, 102));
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

    MakeStatic(this, "labelMAC", "MAC", DialogRect(12, 125, 15, 8));
    MakeStatic(this, "labelIP", "IP", DialogRect(12, 139, 8, 8));
    MakeStatic(this, "labelMask", "Mask", DialogRect(12, 153, 16, 8));
    MakeStatic(this, "labelGateway", "Gateway", DialogRect(12, 167, 27, 8));
    macLabel = MakeStatic(this, "1005", QString(), DialogRect(51, 125, 101, 8));
    const struct {
        const char* id;
        QRect rect;
    } addressControls[] = {{"1006", DialogRect(51, 137, 100, 12)},
                           {"1007", DialogRect(51, 152, 100, 12)},
                           {"1008", DialogRect(51, 166, 100, 12)},
                           {"1009", DialogRect(51, 180, 100, 12)}};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i == 3) MakeStatic(this, "labelDNS", "DNS", DialogRect(12, 180, 27, 8));
        fields[i] = new CIpAddressEdit(this);
        fields[i]->setObjectName(addressControls[i].id);
        fields[i]->setGeometry(addressControls[i].rect);
    }
    changeIpButton = MakeButton(this, "1010", "Change IP", DialogRect(56, 199, 50, 14));
    MakeStatic(this, "notice", QString::fromUtf8("IP成功修改后设备会自动重启，大约需要五分钟。"),
               DialogRect(114, 202, 151, 8));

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
    if (deletingRows || deviceList->TakingFocus() || !logic) return;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    const auto* selection = deviceList->selectionModel();
    const int current = selection->currentIndex().row();
    for (const int row : rows) {
        if (row < 0 || row >= deviceList->rowCount()) continue;
        const std::uint32_t state = (selection->isRowSelected(row) ? kItemSelected : 0u) |
                                    (row == current ? kItemFocused : 0u);
        logic->OnListItemChanged(state);
    }
}

bool CDeviceDialog::InitDialog() { return logic->OnInitDialog(); }

void CDeviceDialog::SetTitle(const std::u16string& title) { setWindowTitle(FromWide(title)); }

void CDeviceDialog::InsertColumn(int column, const std::u16string& heading, int widthPixels) {
    deviceList->insertColumn(column);
    auto* item = new QTableWidgetItem(FromWide(heading));
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    deviceList->setHorizontalHeaderItem(column, item);
    deviceList->setColumnWidth(column, widthPixels);
}

int CDeviceDialog::RowCount() const { return deviceList->rowCount(); }

std::u16string CDeviceDialog::RowText(int row, int column) const {
    const QTableWidgetItem* item = deviceList->item(row, column);
    return item != nullptr ? item->text().toStdU16String() : std::u16string();
}

int CDeviceDialog::FindRow(const std::u16string& text) const {
    return firstRowOf.value(FromWide(text), -1);
}

void CDeviceDialog::DeleteAllRows() {
    deletingRows = true;
    deviceList->setRowCount(0);
    firstRowOf.clear();
    deletingRows = false;
}

void CDeviceDialog::InsertRow(int row, const std::u16string& firstColumn) {
    deviceList->insertRow(row);
    SetRowText(row, 0, firstColumn);
}

void CDeviceDialog::SetRowText(int row, int column, const std::u16string& text) {
    if (column == 0) {
        if (const auto* old = deviceList->item(row, 0);
            old && firstRowOf.value(old->text()) == row) {
            firstRowOf.remove(old->text());
        }
        // Rows are appended, so an earlier row with the same text stays the first.
        if (!firstRowOf.contains(FromWide(text))) firstRowOf.insert(FromWide(text), row);
    }
    auto* item = new QTableWidgetItem(FromWide(text));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    deviceList->setItem(row, column, item);
}

int CDeviceDialog::FirstSelectedRow() const {
    const QModelIndexList rows = deviceList->selectionModel()->selectedRows();
    int first = -1;
    for (const auto& index : rows) {
        if (first < 0 || index.row() < first) first = index.row();
    }
    return first;
}

void CDeviceDialog::SetLabelText(const std::u16string& text) { macLabel->setText(FromWide(text)); }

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
    box.exec();
}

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
