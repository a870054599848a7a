// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <array>
#include <memory>

#include "window/dialog_view.h"
#include "window/korvane_dlg.h"
#include "ui/qt/device_list.h"
#include "ui/qt/ip_address_edit.h"

class QGroupBox;
class QLabel;
class QPushButton;

namespace korvane::qt {

// The device list window on dialog template 102, a thin view over CkorvaneDlg. Controls carry
// their template identifiers as object names ("1001" is Search).
class CDeviceDialog final : public QDialog, public IDialogView {
public:
    CDeviceDialog(platform::ISocketFactory& sockets, std::unique_ptr<IResponderPeer> responderPeer,
                  QWidget* parent = nullptr);
    ~CDeviceDialog() override;

    // The dialog's initialisation, before it is shown; false when no port could be bound.
    bool InitDialog();

    QTableWidget* DeviceList() const { return deviceList; }
    QLabel* MacLabel() const { return macLabel; }
    CIpAddressEdit* Field(AddressField field) const {
        return fields[static_cast<std::size_t>(field)];
    }

    std::u16string Localized(std::u16string_view text) const override;
    void SetTitle(const std::u16string& title) override;
    void InsertColumn(int column, const std::u16string& heading, int widthPixels) override;
    void DeleteAllRows() override;
    void AppendRow(const RowTexts& texts) override;
    int FirstSelectedRow() const override;
    void SetLabelText(const std::u16string& text) override;
    void SetAddress(AddressField field, const std::array<std::uint8_t, 4>& octets) override;
    AddressParts GetAddress(AddressField field) const override;
    void ShowMessage(const std::u16string& text) override;
    void PostSearchReply(const DiscoveryPacket& reply) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildTemplate();
    void ReportItemStates(std::vector<int> rows);

    QPushButton* testButton = nullptr;
    QPushButton* searchButton = nullptr;
    QGroupBox* machineGroup = nullptr;
    CDeviceList* deviceList = nullptr;
    QLabel* macLabel = nullptr;
    std::array<CIpAddressEdit*, 4> fields{};
    QPushButton* changeIpButton = nullptr;
    std::unique_ptr<CkorvaneDlg> logic;
};

}  // namespace korvane::qt
