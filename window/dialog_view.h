// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/discovery_packet.h"

namespace korvane {

// The four address controls of the window.
enum class AddressField { Ip, Mask, Gateway, Dns };

// A list item's states as its change notification reports them.
inline constexpr std::uint32_t kItemFocused = 0x0001;
inline constexpr std::uint32_t kItemSelected = 0x0002;

// One address control's four parts, first part first; a blank part is nullopt.
using AddressParts = std::array<std::optional<std::uint8_t>, 4>;

// One row's texts, in the order of the list's columns: MAC, IP, mask, gateway, dns.
using RowTexts = std::array<std::u16string, 5>;

// What the window's logic needs of its controls: it keeps the listed devices itself, the view
// only draws them. Every call but PostSearchReply comes from the user-interface thread.
class IDialogView {
public:
    virtual ~IDialogView() = default;

    // The user's language's form of one of the window's own texts that the logic shows (the
    // title's format, a column's heading, a message); a view without translations shows them
    // as they are.
    virtual std::u16string Localized(std::u16string_view text) const {
        return std::u16string(text);
    }

    virtual void SetTitle(const std::u16string& title) = 0;

    // The device list: report view, full-row selection, grid lines, single selection.
    virtual void InsertColumn(int column, const std::u16string& heading, int widthPixels) = 0;
    // The list may report selection changes while it empties; the logic ignores them.
    virtual void DeleteAllRows() = 0;
    // A new last row.
    virtual void AppendRow(const RowTexts& texts) = 0;
    // -1 when no row is selected.
    virtual int FirstSelectedRow() const = 0;

    virtual void SetLabelText(const std::u16string& text) = 0;
    // Fills all four parts.
    virtual void SetAddress(AddressField field, const std::array<std::uint8_t, 4>& octets) = 0;
    virtual AddressParts GetAddress(AddressField field) const = 0;

    // A message box with an OK button, captioned with the application's name; returns once
    // it is dismissed.
    virtual void ShowMessage(const std::u16string& text) = 0;

    // Called on the endpoint's receive thread: must hand a copy of `reply` to the
    // user-interface thread and there call CkorvaneDlg::OnSearchReply with it, unless the
    // window is gone by then.
    virtual void PostSearchReply(const DiscoveryPacket& reply) = 0;
};

}  // namespace korvane
