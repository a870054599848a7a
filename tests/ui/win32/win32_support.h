// SPDX-License-Identifier: MIT
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

// The window's controls read and driven through their own messages, from any thread.
namespace korvane::test::win32 {

inline std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

inline int RowCount(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

inline std::wstring Cell(HWND list, int row, int column) {
    wchar_t buffer[256] = {};
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = 256;
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buffer;
}

// The first row whose column 0 reads `text`, or -1.
inline int RowOf(HWND list, const std::wstring& text) {
    for (int r = 0; r < RowCount(list); ++r) {
        if (Cell(list, r, 0) == text) return r;
    }
    return -1;
}

// Sets a row's selected and focused states as a click would.
inline void SetRowState(HWND list, int row, UINT state) {
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = state;
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

// An address control's address as dotted text.
inline std::string AddressText(HWND field) {
    DWORD address = 0xFFFFFFFF;
    SendMessageW(field, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    return std::to_string(FIRST_IPADDRESS(address)) + "." +
           std::to_string(SECOND_IPADDRESS(address)) + "." +
           std::to_string(THIRD_IPADDRESS(address)) + "." +
           std::to_string(FOURTH_IPADDRESS(address));
}

// An address control's four edit parts, left to right.
inline std::vector<HWND> AddressParts(HWND field) {
    std::vector<std::pair<LONG, HWND>> parts;
    for (HWND child = GetWindow(field, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect;
        GetWindowRect(child, &rect);
        parts.emplace_back(rect.left, child);
    }
    std::sort(parts.begin(), parts.end());
    std::vector<HWND> out;
    for (const auto& p : parts) out.push_back(p.second);
    return out;
}

// A button's press as the dialog hears it.
inline void Press(HWND dialog, int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace korvane::test::win32
