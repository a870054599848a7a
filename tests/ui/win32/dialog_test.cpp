// SPDX-License-Identifier: MIT
// The native window from the real resources, driven through window messages from the test's
// thread while the dialog runs modally on a thread of its own; the network is a fake, so no
// socket is opened. The logic itself is tested in tests/window.
#include <windows.h>

#include <commctrl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "base/utf.h"
#include "common/quenlow_global.h"
#include "responder/responder.h"
#include "tests/support/device_fakes.h"
#include "tests/support/event_sinks.h"
#include "tests/support/fakes.h"
#include "tests/support/raw_udp.h"
#include "tests/support/socket_decorators.h"
#include "tests/support/wait.h"
#include "tests/ui/view_contract.h"
#include "tests/ui/win32/win32_support.h"
#include "ui/win32/device_dialog.h"
#include "ui/win32/strings.h"
#include "window/dialog_template.h"

// Blocks of a packet's size that this thread allocated and has not freed: how a test sees that
// queued reply copies are freed. Every block carries its size in front of it.
namespace {
thread_local long liveReplySizedBlocks = 0;
constexpr std::size_t kHeader = 16;
}  // namespace

void* operator new(std::size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    if (size == sizeof(korvane::DiscoveryPacket)) ++liveReplySizedBlocks;
    return block + kHeader;
}
void operator delete(void* pointer) noexcept {
    if (pointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    if (*reinterpret_cast<std::size_t*>(block) == sizeof(korvane::DiscoveryPacket)) {
        --liveReplySizedBlocks;
    }
    std::free(block);
}
void operator delete(void* pointer, std::size_t) noexcept { operator delete(pointer); }

namespace korvane::win32 {
namespace {

using test::WaitUntil;
using test::win32::TextOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::wstring W(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

std::wstring ClassOf(HWND window) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

// A message box of this process captioned with the program's name. Other test processes share
// the Wine desktop and may show the same box at the same time.
struct BoxSearch {
    HWND box = nullptr;
};

// A named callback: on x86 the system calls it stdcall, which no lambda converts to.
BOOL CALLBACK FindProgramBox(HWND window, LPARAM context) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || ClassOf(window) != L"#32770" ||
        TextOf(window) != L"win32_dialog_test") {
        return TRUE;
    }
    reinterpret_cast<BoxSearch*>(context)->box = window;
    return FALSE;
}

HWND ProgramBoxOfThisProcess() {
    BoxSearch search;
    EnumWindows(FindProgramBox, reinterpret_cast<LPARAM>(&search));
    return search.box;
}

HWND GetFocusedWindow(DWORD thread) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

std::string Utf8(const std::wstring& text) {
    return Utf16ToUtf8(reinterpret_cast<const char16_t*>(text.c_str()));
}

int FieldId(AddressField field) {
    constexpr int kIds[] = {1006, 1007, 1008, 1009};
    return kIds[static_cast<int>(field)];
}

}  // namespace

// The dialog running modally on a thread of its own over a fake network, with a responder
// whose registry has no key: it drives the view contract and the tests below.
class CWin32ViewDriver {
public:
    // The original texts, which these tests check, unless a test chooses another language.
    CWin32ViewDriver() { SetEnvironmentVariableW(L"KORVANE_LANG", L"zh_CN"); }
    ~CWin32ViewDriver() {
        if (ui.joinable()) {
            if (HWND window = dialog->Window()) PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
            ui.join();
        }
        dialog.reset();
        SetEnvironmentVariableW(L"KORVANE_LANG", nullptr);
    }

    // Runs the dialog modally on its own thread; `onUiThread` runs there first, before the
    // dialog exists.
    void Open(std::function<void()> onUiThread = {}) {
        dialog =
            std::make_unique<CDeviceDialog>(GetModuleHandleW(nullptr), watched,
                                            std::make_unique<CResponderPeer<CResponder>>(services));
        ui = std::thread([this, onUiThread] {
            if (onUiThread) onUiThread();
            result = dialog->RunModal();
            blocksLeftOnUiThread = liveReplySizedBlocks;
        });
        ASSERT_TRUE(WaitUntil([&] { return Window() != nullptr && IsWindowVisible(Window()); }));
    }
    test::FakeNetwork& Network() { return network; }
    void Reply(const test::ViewRow& row) {
        network.Deliver({test::HandMadeReply(row[0], row[1], row[3], row[2], row[4])});
        ++delivered;
    }
    void Press(int id) { test::win32::Press(Window(), id); }
    bool WaitRows(int rows) {
        return watched.WaitIdle(delivered) && WaitUntil([&] { return Rows() == rows; });
    }
    std::vector<test::ViewRow> Table() {
        std::vector<test::ViewRow> rows;
        for (int r = 0; r < Rows(); ++r) {
            rows.push_back({Utf8(Cell(r, 0)), Utf8(Cell(r, 1)), Utf8(Cell(r, 2)), Utf8(Cell(r, 3)),
                            Utf8(Cell(r, 4))});
        }
        return rows;
    }
    std::vector<std::pair<std::string, int>> Columns() {
        std::vector<std::pair<std::string, int>> columns;
        for (int c = 0;; ++c) {
            wchar_t heading[32] = {};
            LVCOLUMNW column{};
            column.mask = LVCF_TEXT | LVCF_WIDTH;
            column.pszText = heading;
            column.cchTextMax = 32;
            if (!SendMessageW(Item(1003), LVM_GETCOLUMNW, static_cast<WPARAM>(c),
                              reinterpret_cast<LPARAM>(&column))) {
                return columns;
            }
            columns.emplace_back(Utf8(heading), column.cx);
        }
    }
    void Select(int row) { SetRowState(row, LVIS_SELECTED | LVIS_FOCUSED); }
    void Deselect(int row) { SetRowState(row, LVIS_FOCUSED); }
    std::string Label() { return Utf8(TextOf(Item(1005))); }
    std::string Field(AddressField field) { return test::win32::AddressText(Item(FieldId(field))); }
    void Type(AddressField field, const std::array<std::string, 4>& parts) {
        HWND control = Item(FieldId(field));
        SendMessageW(control, IPM_CLEARADDRESS, 0, 0);
        const auto edits = test::win32::AddressParts(control);
        ASSERT_EQ(edits.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            if (parts[i].empty()) continue;
            const std::wstring text(parts[i].begin(), parts[i].end());
            SendMessageW(edits[i], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
    }

protected:
    HWND Window() { return dialog->Window(); }
    HWND Item(int id) { return GetDlgItem(Window(), id); }
    int Rows() { return test::win32::RowCount(Item(1003)); }
    std::wstring Cell(int row, int column) { return test::win32::Cell(Item(1003), row, column); }
    void SetRowState(int row, UINT state) { test::win32::SetRowState(Item(1003), row, state); }

    static constexpr INT_PTR kRunning = -100;
    test::FakeNetwork network;
    test::CFakeSocketFactory fakeSockets{network};
    test::CWatchedSocketFactory watched{fakeSockets};
    test::Timeline timeline;
    test::CFakeRegistry registry;  // no responder key
    test::CFakeAdapterTable adapters;
    test::CFakeNetworkShell shell{timeline};
    test::CFakeRebooter rebooter{timeline};
    test::CEmptyProfileFiles profiles;
    test::CFakeSleeper sleeper;
    ResponderServices services{watched, profiles, registry, adapters, shell, rebooter, sleeper};
    std::size_t delivered = 0;
    std::unique_ptr<CDeviceDialog> dialog;
    std::thread ui;
    std::atomic<INT_PTR> result{kRunning};
    std::atomic<long> blocksLeftOnUiThread{0};
};

}  // namespace korvane::win32

namespace korvane::test {
INSTANTIATE_TYPED_TEST_SUITE_P(Win32View, ViewContract,
                               ::testing::Types<korvane::win32::CWin32ViewDriver>);
}  // namespace korvane::test

namespace korvane::win32 {
namespace {

class Win32DialogTest : public ::testing::Test, protected CWin32ViewDriver {
protected:
    bool Ended() {
        if (!ReturnsIn()) return false;
        ui.join();
        return true;
    }
    bool ReturnsIn() {
        return WaitUntil([&] { return result.load() != kRunning; });
    }
    void Command(int id) { test::win32::Press(Window(), id); }
    std::vector<HWND> Parts(int id) { return test::win32::AddressParts(Item(id)); }
    std::vector<test::WireFields> Sent() {
        std::vector<test::WireFields> out;
        for (const auto& s : network.Sent()) out.push_back(test::DecodeWire(s.bytes));
        return out;
    }

    // A task for the UI thread, run by a thread timer that Open's `onUiThread` sets.
    static void CALLBACK RunUiTask(HWND, UINT, UINT_PTR, DWORD) {
        std::function<void()> task;
        {
            std::lock_guard lock(taskLock);
            task.swap(pendingTask);
        }
        if (task) {
            task();
            taskDone = true;
        }
    }
    bool RunOnUi(std::function<void()> task) {
        taskDone = false;
        {
            std::lock_guard lock(taskLock);
            pendingTask = std::move(task);
        }
        return WaitUntil([] { return taskDone.load(); });
    }
    static inline std::mutex taskLock;
    static inline std::function<void()> pendingTask;
    static inline std::atomic<bool> taskDone{false};

    std::atomic<long> postedBlocks{0};
    std::atomic<long> blocksBeforePosting{0};
};

TEST_F(Win32DialogTest, TheTemplatesControlsFromTheResource) {
    Open();
    EXPECT_EQ(TextOf(Window()), W(u"查找直接设备 Ver:2.2.2"));
    const LONG style = GetWindowLongW(Window(), GWL_STYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME),
              WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME);
    EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
    EXPECT_TRUE(GetWindowLongW(Window(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
    RECT size{0, 0, 357, 251};
    MapDialogRect(Window(), &size);
    RECT client;
    GetClientRect(Window(), &client);
    EXPECT_EQ(client.right, size.right);
    EXPECT_EQ(client.bottom, size.bottom);

    struct Case {
        int id;
        const wchar_t* className;
        const char16_t* text;  // nullptr: not compared
        RECT units;            // left, top, width, height
        LONG styleBits;        // all present
        bool visible;
    };
    const Case cases[] = {
        {1000, L"Button", u"Test", {304, 229, 50, 14}, BS_PUSHBUTTON | WS_TABSTOP, false},
        {1001, L"Button", u"Search", {299, 122, 50, 14}, BS_PUSHBUTTON | WS_TABSTOP, true},
        {-1, L"Button", u"Machine", {0, 1, 357, 117}, BS_GROUPBOX, true},
        // The list turns the template's WS_BORDER into its client edge, checked below.
        {1003,
         L"SysListView32",
         nullptr,
         {4, 11, 349, 102},
         LVS_REPORT | LVS_SINGLESEL | LVS_ALIGNLEFT | WS_TABSTOP,
         true},
        {-1, L"Static", u"MAC", {12, 125, 15, 8}, SS_LEFT, true},
        {-1, L"Static", u"IP", {12, 139, 8, 8}, SS_LEFT, true},
        {-1, L"Static", u"Mask", {12, 153, 16, 8}, SS_LEFT, true},
        {-1, L"Static", u"Gateway", {12, 167, 27, 8}, SS_LEFT, true},
        {1005, L"Static", u"", {51, 125, 101, 8}, SS_LEFT, true},
        {1006, L"SysIPAddress32", nullptr, {51, 137, 100, 12}, WS_TABSTOP, true},
        {1007, L"SysIPAddress32", nullptr, {51, 152, 100, 12}, WS_TABSTOP, true},
        {1008, L"SysIPAddress32", nullptr, {51, 166, 100, 12}, WS_TABSTOP, true},
        {-1, L"Static", u"DNS", {12, 180, 27, 8}, SS_LEFT, true},
        {1009, L"SysIPAddress32", nullptr, {51, 180, 100, 12}, WS_TABSTOP, true},
        {1010, L"Button", u"Change IP", {56, 199, 50, 14}, BS_PUSHBUTTON | WS_TABSTOP, true},
        {-1,
         L"Static",
         u"IP成功修改后设备会自动重启，大约需要五分钟。",
         {114, 202, 151, 8},
         SS_LEFT,
         true},
    };
    // The children in creation order, which is also the tab order.
    std::vector<HWND> children;
    for (HWND child = GetWindow(Window(), GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    ASSERT_EQ(children.size(), std::size(cases));
    // A push button with the focus is drawn as the default one while it has it (Enter presses
    // it); the template's own styles show once the focus is on a control that is no button.
    SendMessageW(Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(1003)), TRUE);
    ASSERT_TRUE(WaitUntil([&] { return test::win32::FocusedControl(Window()) == 1003; }));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Case& c = cases[i];
        HWND child = children[i];
        SCOPED_TRACE(testing::Message() << "control " << i << " id " << c.id);
        EXPECT_EQ(GetDlgCtrlID(child), c.id);
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), c.className), 0) << ClassOf(child).size();
        if (c.text != nullptr) {
            EXPECT_TRUE(TextOf(child) == W(c.text));
        }
        const LONG childStyle = GetWindowLongW(child, GWL_STYLE);
        EXPECT_EQ(childStyle & c.styleBits, c.styleBits);
        EXPECT_EQ((childStyle & WS_VISIBLE) != 0, c.visible);
        if (c.className == std::wstring(L"Button")) {
            // Push buttons stay plain ones: no default button.
            EXPECT_EQ(childStyle & BS_TYPEMASK, c.styleBits & BS_TYPEMASK);
        }
        // Position and size are each converted from dialog units on their own.
        RECT expected = c.units;
        MapDialogRect(Window(), &expected);
        RECT actual;
        GetWindowRect(child, &actual);
        MapWindowPoints(nullptr, Window(), reinterpret_cast<POINT*>(&actual), 2);
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.top, expected.top);
        EXPECT_EQ(actual.right - actual.left, expected.right);
        EXPECT_EQ(actual.bottom - actual.top, expected.bottom);
    }
    EXPECT_TRUE(GetWindowLongW(Item(1003), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_EQ(GetDlgItem(Window(), IDOK), nullptr);
    EXPECT_EQ(GetDlgItem(Window(), IDCANCEL), nullptr);
}

// The columns' headings and widths are the view contract's.
TEST_F(Win32DialogTest, TheListsColumnsAndExtendedStyle) {
    Open();
    HWND list = Item(1003);
    EXPECT_EQ(SendMessageW(list, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0),
              LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    for (int c = 0; c < 5; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_FMT;
        ASSERT_TRUE(SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(c),
                                 reinterpret_cast<LPARAM>(&column)))
            << c;
        EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    }
    // The manifest's common controls: version 6, from the side-by-side store.
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(GetModuleHandleW(L"comctl32.dll"), path, MAX_PATH);
    std::wstring lower(path);
    std::transform(lower.begin(), lower.end(), lower.begin(), towlower);
    EXPECT_NE(lower.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
              std::wstring::npos)
        << std::string(lower.begin(), lower.end());
}

TEST_F(Win32DialogTest, IconsForBothSizesAndTheDragIcon) {
    Open();
    const auto big = SendMessageW(Window(), WM_GETICON, ICON_BIG, 0);
    const auto small = SendMessageW(Window(), WM_GETICON, ICON_SMALL, 0);
    EXPECT_NE(big, 0);
    EXPECT_EQ(big, small);
    EXPECT_EQ(SendMessageW(Window(), WM_QUERYDRAGICON, 0, 0), big);
}

TEST_F(Win32DialogTest, EnterDoesNothingEscEndsTheDialog) {
    Open();
    // Enter on the list and on an address field reaches the dialog as OK, which must not end
    // it: had it ended the dialog, the result would be OK and not Cancel.
    for (HWND target : {Item(1003), Parts(1006).front()}) {
        SendMessageW(Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(target), TRUE);
        PostMessageW(target, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(target, WM_KEYUP, VK_RETURN, 0);
    }
    PostMessageW(Item(1003), WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(result.load(), IDCANCEL);
}

TEST_F(Win32DialogTest, TabVisitsTheVisibleTabStopsInTemplateOrderBothWays) {
    Open();
    const DWORD uiThread = GetWindowThreadProcessId(Window(), nullptr);
    // The template control that holds the focus (an address control's part counts as it).
    const auto focused = [&] {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (!GetGUIThreadInfo(uiThread, &info)) return -2;
        for (HWND w = info.hwndFocus; w != nullptr; w = GetParent(w)) {
            if (GetParent(w) == Window()) return GetDlgCtrlID(w);
        }
        return -2;
    };
    // Tab as the dialog's loop receives it; backwards, the dialog manager's step to the previous
    // tab stop, which Shift+Tab asks for (a posted Shift sets no key state).
    const auto press = [&](bool back) {
        const int before = focused();
        if (back) {
            SendMessageW(Window(), WM_NEXTDLGCTL, 1, FALSE);
        } else {
            HWND target = GetFocusedWindow(uiThread);
            PostMessageW(target, WM_KEYDOWN, VK_TAB, 0);
            PostMessageW(target, WM_KEYUP, VK_TAB, 0);
        }
        WaitUntil([&] { return focused() != before; }, std::chrono::seconds(5));
        return focused();
    };
    SendMessageW(Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(1001)), TRUE);
    ASSERT_TRUE(WaitUntil([&] { return focused() == 1001; }));
    std::vector<int> forward;
    for (int i = 0; i < 7; ++i) forward.push_back(press(false));
    // The hidden Test button is skipped; after Change IP the focus wraps to Search.
    EXPECT_THAT(forward, ElementsAre(1003, 1006, 1007, 1008, 1009, 1010, 1001));
    std::vector<int> backward;
    for (int i = 0; i < 7; ++i) backward.push_back(press(true));
    EXPECT_THAT(backward, ElementsAre(1010, 1009, 1008, 1007, 1006, 1003, 1001));
}

// The keyboard alone, keys as the dialog's loop takes them: Enter on Search, Tab into the list,
// Down to pick, Tab into the IP field, its digits and dots typed, Tab on to Change IP, Enter.
TEST_F(Win32DialogTest, TheKeyboardAloneSearchesPicksEditsAndChangesTheAddress) {
    Open();
    namespace tw = test::win32;
    const auto focusIs = [&](int id) {
        return WaitUntil([&] { return tw::FocusedControl(Window()) == id; },
                         std::chrono::seconds(5));
    };
    // The window opens with the focus on Search, which Enter presses.
    ASSERT_TRUE(focusIs(1001));
    tw::Key(Window(), VK_RETURN);
    ASSERT_TRUE(WaitUntil([&] { return Sent().size() == 1; }));
    EXPECT_EQ(Sent()[0].command, 1u);
    Reply({"001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53"});
    Reply({"001a2b3c4d5f", "10.66.1.22", "255.255.0.0", "10.66.1.1", "8.8.8.8"});
    ASSERT_TRUE(WaitRows(2));
    tw::Key(Window(), VK_TAB);
    ASSERT_TRUE(focusIs(1003));
    EXPECT_EQ(Label(), "");  // tabbing in picks nothing
    tw::Key(Window(), VK_DOWN);
    ASSERT_TRUE(WaitUntil([&] { return Label() == "001a2b3c4d5e"; })) << Label();
    tw::Key(Window(), VK_DOWN);
    ASSERT_TRUE(WaitUntil([&] { return Label() == "001a2b3c4d5f"; })) << Label();
    EXPECT_EQ(Field(AddressField::Ip), "10.66.1.22");
    tw::Key(Window(), VK_TAB);
    ASSERT_TRUE(focusIs(1006));
    // Each part's digits, then the dot that moves on to the next part.
    const auto parts = Parts(1006);
    ASSERT_EQ(parts.size(), 4u);
    const wchar_t* typed[] = {L"10", L"66", L"1", L"99"};
    for (std::size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return tw::FocusOf(Window()) == parts[i]; })) << i;
        // What a field holds when the caret comes into it is selected: typing replaces it.
        for (const wchar_t* c = typed[i]; *c != L'\0'; ++c) tw::Char(Window(), *c);
        ASSERT_TRUE(WaitUntil([&] { return TextOf(parts[i]) == typed[i]; }))
            << i << ": " << Utf8(TextOf(parts[i]));
        if (i < 3) tw::Char(Window(), L'.');
    }
    EXPECT_EQ(Field(AddressField::Ip), "10.66.1.99");
    for (const int next : {1007, 1008, 1009, 1010}) {
        tw::Key(Window(), VK_TAB);
        ASSERT_TRUE(focusIs(next)) << next;
    }
    tw::Key(Window(), VK_RETURN);
    ASSERT_TRUE(WaitUntil([&] { return Sent().size() == 2; }));
    const auto change = Sent()[1];
    EXPECT_EQ(change.command, 3u);
    EXPECT_EQ(change.mac, "001a2b3c4d5f");
    EXPECT_EQ(change.ip, "10.66.1.99");
    EXPECT_EQ(change.mask, "255.255.0.0");
    EXPECT_EQ(change.gateway, "10.66.1.1");
    EXPECT_EQ(change.dns, "8.8.8.8");
}

// What a screen reader reads through Active Accessibility (Wine's oleacc): every control
// without a text of its own is named by its label in the template (the list by its frame), the
// address controls' and the picked MAC's values are their texts, each address part is named by
// its control's label and number; everything else is the system's own object.
TEST_F(Win32DialogTest, AScreenReaderReadsEachControlByItsLabelAndTheAddressesAsDottedText) {
    Open();
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    Reply({"001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53"});
    Reply({"001a2b3c4d5f", "10.66.1.22", "255.255.0.0", "10.66.1.1", "8.8.8.8"});
    ASSERT_TRUE(WaitRows(2));
    Select(1);
    struct Read {
        std::wstring name, value;
        long role = -1;
        long children = -1;
    };
    const auto read = [](HWND control) {
        Read r;
        IAccessible* object = nullptr;
        if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT),
                                              __uuidof(IAccessible),
                                              reinterpret_cast<void**>(&object))) ||
            object == nullptr) {
            r.name = L"<no object>";
            return r;
        }
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR text = nullptr;
        if (object->get_accName(self, &text) == S_OK && text != nullptr) r.name = text;
        SysFreeString(text);
        text = nullptr;
        if (object->get_accValue(self, &text) == S_OK && text != nullptr) r.value = text;
        SysFreeString(text);
        VARIANT role{};
        if (object->get_accRole(self, &role) == S_OK && role.vt == VT_I4) r.role = role.lVal;
        object->get_accChildCount(&r.children);
        object->Release();
        return r;
    };
    // The dialog's children in the template's order.
    std::vector<HWND> children;
    for (HWND c = GetWindow(Window(), GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        children.push_back(c);
    }
    ASSERT_EQ(children.size(), std::size(kTemplateControls));
    const struct {
        const char* control;
        const char16_t* name;
        const char16_t* value;  // nullptr: the system's
    } cases[] = {
        {"search", u"Search", nullptr},
        {"list", u"Machine", nullptr},
        {"labelIP", u"IP", nullptr},
        {"macLabel", u"MAC", u"001a2b3c4d5f"},
        {"ip", u"IP", u"10.66.1.22"},
        {"mask", u"Mask", u"255.255.0.0"},
        {"gateway", u"Gateway", u"10.66.1.1"},
        {"dns", u"DNS", u"8.8.8.8"},
        {"changeIp", u"Change IP", nullptr},
        {"notice", u"IP成功修改后设备会自动重启，大约需要五分钟。", nullptr},
    };
    for (const auto& c : cases) {
        std::size_t i = 0;
        while (i < children.size() && std::string_view(kTemplateControls[i].name) != c.control) {
            ++i;
        }
        ASSERT_LT(i, children.size()) << c.control;
        const Read r = read(children[i]);
        EXPECT_EQ(r.name, W(c.name)) << c.control;
        if (c.value != nullptr) {
            EXPECT_EQ(r.value, W(c.value)) << c.control;
        }
    }
    // The address control answers as the system's does, with its four parts as children.
    EXPECT_EQ(read(Item(1006)).children, 4);
    const auto parts = Parts(1006);
    ASSERT_EQ(parts.size(), 4u);
    const wchar_t* partValues[] = {L"10", L"66", L"1", L"22"};
    for (std::size_t i = 0; i < 4; ++i) {
        const Read r = read(parts[i]);
        EXPECT_EQ(r.name, W(u"IP，第 ") + std::to_wstring(i + 1) + W(u" 段（共 4 段）"));
        EXPECT_EQ(r.value, partValues[i]);
        EXPECT_EQ(r.role, ROLE_SYSTEM_TEXT);
    }
    // A typed part changes the value read.
    SendMessageW(parts[3], WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"99"));
    EXPECT_EQ(read(Item(1006)).value, L"10.66.1.99");
    CoUninitialize();
}

TEST_F(Win32DialogTest, TheCloseBoxEndsTheDialog) {
    Open();
    PostMessageW(Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    ASSERT_TRUE(Ended());
    EXPECT_EQ(result.load(), IDCANCEL);
    EXPECT_EQ(dialog->Window(), nullptr);
}

// What is listed is the view contract's; here, where: the receive thread only posts.
TEST_F(Win32DialogTest, RepliesAreListedByTheWindowsOwnThread) {
    Open();
    const DWORD uiThread = GetWindowThreadProcessId(Window(), nullptr);
    Command(1001);
    Reply({"001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", ""});
    ASSERT_TRUE(WaitRows(1));
    EXPECT_EQ(GetWindowThreadProcessId(Item(1003), nullptr), uiThread);
    EXPECT_EQ(Cell(0, 0), L"001a2b3c4d5e");
}

TEST_F(Win32DialogTest, AFailedSendShowsNothingAndIsTraced) {
    test::CMemoryEventSink events;
    CQuenlowGlobal::SetEventSink(&events);
    Open();
    {
        std::lock_guard lock(network.mutex);
        network.refuseSends = true;
    }
    Command(1001);
    Command(1010);
    CQuenlowGlobal::SetEventSink(nullptr);
    EXPECT_TRUE(network.Sent().empty());
    // The same trace twice in a row is reported once.
    EXPECT_THAT(events.Texts(), ElementsAre(u"send failed: " + Utf8ToUtf16(network.sendError)));
    // No box of the program's over the dialog: the thread's only top-level window is the dialog.
    EXPECT_EQ(ProgramBoxOfThisProcess(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(Window()));
}

TEST_F(Win32DialogTest, NoFreePortShowsTheMessageCaptionedWithTheProgram) {
    for (int port = 5000; port <= 7730; ++port)
        network.takenPorts.insert(static_cast<std::uint16_t>(port));
    dialog = std::make_unique<CDeviceDialog>(
        GetModuleHandleW(nullptr), watched, std::make_unique<CResponderPeer<CResponder>>(services));
    ui = std::thread([this] { result = dialog->RunModal(); });
    // The box belongs to the UI thread and comes before the dialog is shown.
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        box = ProgramBoxOfThisProcess();
        return box != nullptr && IsWindowVisible(box);
    }));
    std::wstring text;
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && !TextOf(child).empty()) {
            text = TextOf(child);
        }
    }
    EXPECT_EQ(text, W(u"无法通信端口"));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    // The window opens all the same, with the keyboard's focus on its first tab stop.
    ASSERT_TRUE(WaitUntil([&] { return Window() != nullptr && IsWindowVisible(Window()); }));
    EXPECT_TRUE(WaitUntil([&] { return test::win32::FocusedControl(Window()) == 1001; }));
}

TEST_F(Win32DialogTest, RepliesStillQueuedWhenTheWindowGoesAreFreedNotHandled) {
    Open([] { SetTimer(nullptr, 0, 5, &RunUiTask); });
    Command(1001);
    // In one go on the UI thread: replies posted to the window, then the dialog ends before its
    // loop takes any of them.
    ASSERT_TRUE(RunOnUi([&] {
        blocksBeforePosting = liveReplySizedBlocks;
        for (int i = 0; i < 20; ++i) {
            const auto bytes = test::HandMadeReply("m" + std::to_string(i), "10.0.0.1", "", "", "");
            DiscoveryPacket reply{};
            std::memcpy(&reply, bytes.data(), sizeof reply);
            dialog->PostSearchReply(reply);
        }
        postedBlocks = liveReplySizedBlocks - blocksBeforePosting;
        EndDialog(dialog->Window(), IDCANCEL);
    }));
    ASSERT_TRUE(Ended());
    EXPECT_EQ(postedBlocks.load(), 20) << "each reply went as a heap copy";
    EXPECT_EQ(blocksLeftOnUiThread.load(), blocksBeforePosting.load())
        << "copies still queued were freed";
    EXPECT_EQ(Rows(), 0);
}

// The texts the window sets itself in each language: Chinese the original ones, English (any
// other language, as ChooseUiLanguage's own test shows); the message box too.
TEST_F(Win32DialogTest, EachLanguagesTitleNoticeAndMessage) {
    const struct {
        const wchar_t* lang;
        const char16_t* title;
        const char16_t* notice;
        const char16_t* message;
    } cases[] = {
        {L"zh_CN", u"查找直接设备 Ver:2.2.2", u"IP成功修改后设备会自动重启，大约需要五分钟。",
         u"无法通信端口"},
        {L"en", u"Device Search Ver:2.2.2", u"The device restarts after a change: about 5 min.",
         u"Cannot open a communication port"},
    };
    for (int port = 5000; port <= 7730; ++port)
        network.takenPorts.insert(static_cast<std::uint16_t>(port));
    for (const auto& c : cases) {
        SetEnvironmentVariableW(L"KORVANE_LANG", c.lang);
        result = kRunning;
        dialog =
            std::make_unique<CDeviceDialog>(GetModuleHandleW(nullptr), watched,
                                            std::make_unique<CResponderPeer<CResponder>>(services));
        ui = std::thread([this] { result = dialog->RunModal(); });
        HWND box = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            box = ProgramBoxOfThisProcess();
            return box != nullptr && IsWindowVisible(box);
        }));
        std::wstring text;
        for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            if (_wcsicmp(ClassOf(child).c_str(), L"Static") == 0 && !TextOf(child).empty()) {
                text = TextOf(child);
            }
        }
        EXPECT_EQ(text, W(c.message));
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(WaitUntil([&] { return Window() != nullptr && IsWindowVisible(Window()); }));
        EXPECT_EQ(TextOf(Window()), W(c.title));
        // The notice, the template's last control, and its place.
        HWND notice = GetWindow(Item(1003), GW_HWNDLAST);
        EXPECT_EQ(TextOf(notice), W(c.notice));
        PostMessageW(Window(), WM_COMMAND, IDCANCEL, 0);
        ASSERT_TRUE(Ended());
    }
}

// Both languages' string tables hold every text; the Chinese ones are the window's own.
TEST(Win32Resources, EachLanguagesStringTableIsComplete) {
    HINSTANCE self = GetModuleHandleW(nullptr);
    for (const UiLanguage language : {UiLanguage::Chinese, UiLanguage::English}) {
        for (UINT id = KORVANE_IDS_FIRST; id <= KORVANE_IDS_LAST; ++id) {
            EXPECT_FALSE(TableString(self, language, id).empty())
                << id << " language " << static_cast<int>(language);
        }
    }
    EXPECT_EQ(TableString(self, UiLanguage::Chinese, KORVANE_IDS_TITLE_FORMAT),
              std::u16string(kWindowTitleFormat));
    EXPECT_EQ(TableString(self, UiLanguage::Chinese, KORVANE_IDS_NO_PORT),
              std::u16string(kPortFailureMessage));
    EXPECT_EQ(Utf16ToUtf8(TableString(self, UiLanguage::Chinese, KORVANE_IDS_NOTICE)),
              TemplateText(TemplateControlNamed("notice")));
    EXPECT_TRUE(TableString(self, UiLanguage::English, KORVANE_IDS_LAST + 1).empty());
}

// What the executable carries besides the dialog: icon group 128 with each size at each
// colour depth, the manifest's three requests, the version 2.2.2.
TEST(Win32Resources, IconGroupManifestAndVersion) {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC group =
        FindResourceW(self, MAKEINTRESOURCEW(128), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    ASSERT_NE(group, nullptr);
    const auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(self, group)));
    ASSERT_NE(bytes, nullptr);
    const auto word = [&](std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); };
    std::vector<std::pair<int, int>> images;  // size, bits per pixel
    for (int i = 0; i < word(4); ++i) {
        const std::size_t entry = 6 + 14 * static_cast<std::size_t>(i);
        images.emplace_back(bytes[entry], word(entry + 6));
    }
    std::sort(images.begin(), images.end());
    EXPECT_THAT(images, ElementsAre(std::pair{16, 4}, std::pair{16, 8}, std::pair{16, 24},
                                    std::pair{32, 4}, std::pair{32, 8}, std::pair{32, 24},
                                    std::pair{48, 4}, std::pair{48, 8}, std::pair{48, 24}));
    for (const int size : {48, 32, 16}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(self, MAKEINTRESOURCEW(128), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour{};
        GetObjectW(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }

    HRSRC manifest = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(self, manifest))),
                           SizeofResource(self, manifest));
    for (const char* part : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             "level=\"asInvoker\"", ">true</dpiAware>"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }

    HRSRC version = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
    ASSERT_NE(version, nullptr);
    std::vector<std::uint8_t> block(
        static_cast<const std::uint8_t*>(LockResource(LoadResource(self, version))),
        static_cast<const std::uint8_t*>(LockResource(LoadResource(self, version))) +
            SizeofResource(self, version));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00020000u);
    wchar_t* fileVersion = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\080404b0\\FileVersion",
                               reinterpret_cast<void**>(&fileVersion), &length));
    EXPECT_EQ(std::wstring(fileVersion), L"2.2.2");
}

TEST(MinimisedIcon, IsCentredWithHalvesRoundedTowardZero) {
    struct Case {
        RECT client;
        int icon;
        POINT origin;
    };
    const Case cases[] = {
        {{0, 0, 600, 400}, 32, {284, 184}},
        {{0, 0, 33, 33}, 32, {1, 1}},
        {{0, 0, 32, 32}, 32, {0, 0}},
        {{0, 0, 20, 10}, 32, {-5, -10}},  // -11 / 2 and -21 / 2 toward zero
        {{10, 10, 42, 43}, 32, {0, 1}},
    };
    for (const auto& c : cases) {
        const POINT origin = MinimisedIconOrigin(c.client, c.icon, c.icon);
        EXPECT_EQ(origin.x, c.origin.x) << c.client.right;
        EXPECT_EQ(origin.y, c.origin.y) << c.client.bottom;
    }
}

}  // namespace
}  // namespace korvane::win32
