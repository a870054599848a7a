// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/ui_language.h"
#include "window/dialog_view.h"
#include "window/korvane_dlg.h"

namespace korvane::win32 {

// Posted to the window with a heap copy of one reply in lParam.
inline constexpr UINT kSearchReplyMessage = WM_APP + 1;
// The longest the window's thread lists queued replies before it takes other messages again.
inline constexpr std::chrono::milliseconds kListingSlice{15};

// The device list window on dialog template 102 of the module's resources, drawn by the
// system's common controls: a thin view over CkorvaneDlg.
class CDeviceDialog final : public IDialogView {
public:
    CDeviceDialog(HINSTANCE instance, platform::ISocketFactory& sockets,
                  std::unique_ptr<IResponderPeer> responderPeer);
    // The logic goes first: its endpoint joins the receive thread, whose late replies the
    // gone window no longer takes.
    ~CDeviceDialog() override;
    CDeviceDialog(const CDeviceDialog&) = delete;
    CDeviceDialog& operator=(const CDeviceDialog&) = delete;

    // Runs the dialog modally on the calling thread until Cancel; returns the dialog's result.
    INT_PTR RunModal(HWND owner = nullptr);
    // The dialog while it runs, else nullptr.
    HWND Window() const { return window; }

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

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    BOOL InitDialog();
    void NameForScreenReaders(const std::function<HWND(std::string_view)>& child);
    void ListReplies(LPARAM first);
    void Paint();
    void DropQueuedReplies();
    HWND Field(AddressField field) const;

    HINSTANCE instance;
    UiLanguage language;
    HICON appIcon;
    std::atomic<HWND> window = nullptr;
    HWND deviceList = nullptr;
    HWND macLabel = nullptr;
    std::array<HWND, 4> fields{};
    // Where the receive thread posts replies; cleared under the lock when the window goes, so
    // that no reply is posted after the queue was emptied of them.
    std::mutex postLock;
    HWND postTarget = nullptr;
    std::unique_ptr<CkorvaneDlg> logic;
};

// The window's language: KORVANE_LANG if set, else the user's UI language.
UiLanguage UserLanguage();
// String `id` of the module's table for `language`; empty when the table has none.
std::u16string TableString(HINSTANCE instance, UiLanguage language, UINT id);

// Where the minimised window draws its icon: centred, the halves rounded toward zero.
POINT MinimisedIconOrigin(const RECT& client, int iconWidth, int iconHeight);

}  // namespace korvane::win32
