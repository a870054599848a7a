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

// An edit control's content: asked of the control itself, as GetWindowTextW does not for a
// window of another process.
inline std::wstring EditText(HWND edit) {
    wchar_t text[64] = {};
    SendMessageW(edit, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
    return text;
}

inline int RowCount(HWND list) {
    return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

// Memory in the process that owns `window`, for the messages that carry a pointer: the control
// reads and writes it in its own address space, so the same call drives a window of this
// process or of another program.
class CWindowMemory {
public:
    CWindowMemory(HWND window, std::size_t size) : size(size) {
        DWORD id = 0;
        GetWindowThreadProcessId(window, &id);
        process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, id);
        if (process != nullptr) {
            base = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        }
    }
    ~CWindowMemory() {
        if (base != nullptr) VirtualFreeEx(process, base, 0, MEM_RELEASE);
        if (process != nullptr) CloseHandle(process);
    }
    CWindowMemory(const CWindowMemory&) = delete;
    CWindowMemory& operator=(const CWindowMemory&) = delete;

    bool Valid() const { return base != nullptr; }
    void* At(std::size_t offset) const { return static_cast<char*>(base) + offset; }
    LPARAM Address(std::size_t offset = 0) const { return reinterpret_cast<LPARAM>(At(offset)); }
    void Write(std::size_t offset, const void* bytes, std::size_t count) const {
        if (Valid() && offset + count <= size) {
            WriteProcessMemory(process, At(offset), bytes, count, nullptr);
        }
    }
    void Read(std::size_t offset, void* bytes, std::size_t count) const {
        if (Valid() && offset + count <= size) {
            ReadProcessMemory(process, At(offset), bytes, count, nullptr);
        }
    }

private:
    std::size_t size;
    HANDLE process = nullptr;
    void* base = nullptr;
};

inline std::wstring Cell(HWND list, int row, int column) {
    constexpr std::size_t kText = 64, kChars = 256;
    CWindowMemory memory(list, kText + kChars * sizeof(wchar_t));
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = static_cast<wchar_t*>(memory.At(kText));
    item.cchTextMax = static_cast<int>(kChars);
    memory.Write(0, &item, sizeof item);
    wchar_t empty = L'\0';
    memory.Write(kText, &empty, sizeof empty);
    SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), memory.Address());
    std::wstring text(kChars, L'\0');
    memory.Read(kText, text.data(), kChars * sizeof(wchar_t));
    text.resize(text.find(L'\0'));
    return text;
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
    CWindowMemory memory(list, sizeof(LVITEMW));
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = state;
    memory.Write(0, &item, sizeof item);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), memory.Address());
}

// An address control's address as dotted text.
inline std::string AddressText(HWND field) {
    CWindowMemory memory(field, sizeof(DWORD));
    DWORD address = 0xFFFFFFFF;
    memory.Write(0, &address, sizeof address);
    SendMessageW(field, IPM_GETADDRESS, 0, memory.Address());
    memory.Read(0, &address, sizeof address);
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

// The window that has the keyboard focus on `dialog`'s thread, of this process or another.
inline HWND FocusOf(HWND dialog) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &info) ? info.hwndFocus
                                                                              : nullptr;
}

// The template control that has the focus (an address control's part counts as its control),
// or -2.
inline int FocusedControl(HWND dialog) {
    for (HWND w = FocusOf(dialog); w != nullptr; w = GetParent(w)) {
        if (GetParent(w) == dialog) return GetDlgCtrlID(w);
    }
    return -2;
}

// A key as the dialog's loop takes it from the keyboard, at the window with the focus.
inline void Key(HWND dialog, UINT vk) {
    HWND target = FocusOf(dialog);
    PostMessageW(target, WM_KEYDOWN, vk, 1);
    PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
}

// A typed character, at the window with the focus.
inline void Char(HWND dialog, wchar_t c) { PostMessageW(FocusOf(dialog), WM_CHAR, c, 1); }

}  // namespace korvane::test::win32
