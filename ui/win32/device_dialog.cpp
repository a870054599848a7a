// SPDX-License-Identifier: MIT
#include "ui/win32/device_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/user_language.h"
#include "ui/win32/accessible_name.h"
#include "ui/win32/strings.h"
#include "window/dialog_template.h"

namespace korvane::win32 {
namespace {

// An enumeration callback is the system's calling convention (stdcall on x86), which no lambda has.
BOOL CALLBACK PassColourChange(HWND child, LPARAM change) {
    const auto* colours = reinterpret_cast<const MSG*>(change);
    SendMessageW(child, WM_SYSCOLORCHANGE, colours->wParam, colours->lParam);
    return TRUE;
}

// Valid because wchar_t is 16 bits wide on Windows. The pointer belongs to the string, so it lasts
// only while that string lives unchanged.
const wchar_t* Wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The application's name: the executable's file name without its extension.
std::wstring ApplicationName() {
    std::wstring path(MAX_PATH, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
    // The call returns the length without the terminator, or 0 on failure, which makes the name
    // empty.
    path.resize(length);
    // With no separator, npos + 1 wraps to 0 and the whole path is kept. C:\Tools\korvane.exe
    // gives korvane.exe here and korvane after the extension is cut.
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    if (const auto dot = name.find_last_of(L'.'); dot != std::wstring::npos) name.resize(dot);
    return name;
}

LANGID LanguageId(UiLanguage language) {
    return language == UiLanguage::Chinese ? MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)
                                           : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

std::u16string TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return std::u16string(text.begin(), text.end());
}

// An address control's four edit parts, left to right.
std::vector<HWND> PartsOf(HWND field) {
    std::vector<std::pair<LONG, HWND>> parts;
    for (HWND child = GetWindow(field, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        RECT rect;
        GetWindowRect(child, &rect);
        parts.emplace_back(rect.left, child);
    }
    std::sort(parts.begin(), parts.end());
    std::vector<HWND> out;
    for (const auto& part : parts) out.push_back(part.second);
    return out;
}

void Replace(std::u16string& text, std::u16string_view marker, const std::u16string& with) {
    if (const auto at = text.find(marker); at != std::u16string::npos) {
        text.replace(at, marker.size(), with);
    }
}

// The logic's texts that the string tables hold.
struct TableText {
    const char16_t* text;
    UINT id;
};
constexpr TableText kTableTexts[] = {{kWindowTitleFormat, KORVANE_IDS_TITLE_FORMAT},
                                     {kPortFailureMessage, KORVANE_IDS_NO_PORT}};

}  // namespace

UiLanguage UserLanguage() {
    // The process's environment itself: the C library's copy misses later changes.
    wchar_t forced[32] = L"";
    if (GetEnvironmentVariableW(L"KORVANE_LANG", forced, 32) >= 32) forced[0] = L'\0';
    std::string narrow;
    for (const wchar_t* c = forced; *c != L'\0'; ++c) narrow += static_cast<char>(*c & 0x7F);
    return ChooseUiLanguage(narrow.c_str(), platform::UserUiLanguage().value_or(std::string()));
}

// A string table block holds 16 strings, each its length and then its characters.
std::u16string TableString(HINSTANCE instance, UiLanguage language, UINT id) {
    HRSRC block =
        FindResourceExW(instance, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), LanguageId(language));
    if (block == nullptr) return {};
    HGLOBAL loaded = LoadResource(instance, block);
    const auto* at =
        loaded != nullptr ? static_cast<const char16_t*>(LockResource(loaded)) : nullptr;
    if (at == nullptr) return {};
    for (UINT i = 0; i < id % 16; ++i) at += 1 + *at;
    return std::u16string(at + 1, *at);
}

// An odd gap puts the extra pixel on the left or top: a 37 pixel client with a 32 pixel icon gives
// (5 + 1) / 2 = 3, and a 36 pixel client gives 2.
POINT MinimisedIconOrigin(const RECT& client, int iconWidth, int iconHeight) {
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    return POINT{(width - iconWidth + 1) / 2, (height - iconHeight + 1) / 2};
}

CDeviceDialog::CDeviceDialog(HINSTANCE instance, platform::ISocketFactory& sockets,
                             std::unique_ptr<IResponderPeer> responderPeer)
    : instance(instance),
      language(UserLanguage()),
      appIcon(LoadIconW(instance, MAKEINTRESOURCEW(KORVANE_APP_ICON_ID))),
      logic(std::make_unique<CkorvaneDlg>(*this, sockets, std::move(responderPeer))) {}

// The icon is a shared one from LoadIconW: the system frees it with the module.
CDeviceDialog::~CDeviceDialog() { logic.reset(); }

// Blocks until EndDialog, whose value it returns. The object travels as the init parameter, which
// DialogProc receives with WM_INITDIALOG.
INT_PTR CDeviceDialog::RunModal(HWND owner) {
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(KORVANE_DIALOG_ID), owner, &DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CDeviceDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CDeviceDialog*>(lParam);
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        // Set before InitDialog, which looks up the controls through it.
        self->window = dialog;
        return self->InitDialog();
    }
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the pointer; they
    // find null and get default handling.
    auto* self = reinterpret_cast<CDeviceDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self != nullptr ? self->Handle(message, wParam, lParam) : FALSE;
}

BOOL CDeviceDialog::InitDialog() {
    deviceList = GetDlgItem(window, KORVANE_ID_LIST);
    macLabel = GetDlgItem(window, KORVANE_ID_MAC_LABEL);
    fields = {GetDlgItem(window, KORVANE_ID_IP), GetDlgItem(window, KORVANE_ID_MASK),
              GetDlgItem(window, KORVANE_ID_GATEWAY), GetDlgItem(window, KORVANE_ID_DNS)};
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(appIcon));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(appIcon));
    // Exactly these two: every other extended style of the list is cleared.
    SendMessageW(deviceList, LVM_SETEXTENDEDLISTVIEWSTYLE, ~WPARAM{0},
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // The dialog's children, in the template's order.
    std::vector<HWND> children;
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    const auto child = [&](std::string_view name) -> HWND {
        for (std::size_t i = 0; i < std::size(kTemplateControls) && i < children.size(); ++i) {
            if (name == kTemplateControls[i].name) return children[i];
        }
        return nullptr;
    };
    const std::u16string notice = TableString(instance, language, KORVANE_IDS_NOTICE);
    if (HWND control = child("notice"); control != nullptr && !notice.empty()) {
        SetWindowTextW(control, Wide(notice));
    }
    NameForScreenReaders(child);
    {
        std::lock_guard lock(postLock);
        postTarget = window;
    }
    const bool opened = logic->OnInitDialog();
    // The first tab stop gets the focus through the dialog's own navigation, as Tab would
    // give it, once the dialog manager is done: the dialog manager's own initial focus leaves
    // a push button that Enter does not press.
    PostMessageW(window, WM_NEXTDLGCTL,
                 reinterpret_cast<WPARAM>(GetNextDlgTabItem(window, nullptr, FALSE)), TRUE);
    return opened ? TRUE : FALSE;
}

// A screen reader names each control that has no text of its own by the label before it in
// the template (the list by its frame); each address part by its control's label and number.
void CDeviceDialog::NameForScreenReaders(const std::function<HWND(std::string_view)>& child) {
    const struct {
        const char* control;
        const char* label;
        bool textAsValue;
    } named[] = {{"list", "machine", false},        {"macLabel", "labelMAC", true},
                 {"ip", "labelIP", true},           {"mask", "labelMask", true},
                 {"gateway", "labelGateway", true}, {"dns", "labelDNS", true}};
    const std::u16string partFormat = TableString(instance, language, KORVANE_IDS_PART_FORMAT);
    for (const auto& n : named) {
        HWND control = child(n.control);
        HWND label = child(n.label);
        if (control == nullptr || label == nullptr) continue;
        const std::u16string name = TextOf(label);
        SetAccessibleName(control, name, n.textAsValue);
        if (std::string_view(n.control) == "list" || std::string_view(n.control) == "macLabel") {
            continue;
        }
        const std::vector<HWND> parts = PartsOf(control);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            std::u16string partName = partFormat;
            Replace(partName, u"%1", name);
            Replace(partName, u"%2", std::u16string(1, static_cast<char16_t>(u'1' + i)));
            SetAccessibleName(parts[i], partName, false);
        }
    }
}

INT_PTR CDeviceDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    const MSG colourChange{window, message, wParam, lParam, 0, {}};
    switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDOK:  // Enter never ends the dialog
                    return TRUE;
                case IDCANCEL:
                    EndDialog(window, IDCANCEL);
                    return TRUE;
                case KORVANE_ID_TEST:
                    if (HIWORD(wParam) == BN_CLICKED) logic->OnTest();
                    return TRUE;
                case KORVANE_ID_SEARCH:
                    if (HIWORD(wParam) == BN_CLICKED) logic->OnSearch();
                    return TRUE;
                case KORVANE_ID_CHANGE_IP:
                    if (HIWORD(wParam) == BN_CLICKED) logic->OnChangeIp();
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            if (header->idFrom != KORVANE_ID_LIST || header->code != LVN_ITEMCHANGED) return FALSE;
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
            SetWindowLongPtrW(window, DWLP_MSGRESULT, logic->OnListItemChanged(change->uNewState));
            return TRUE;
        }
        case kSearchReplyMessage:
            ListReplies(lParam);
            return TRUE;
        case WM_PAINT:
            if (!IsIconic(window)) return FALSE;
            Paint();
            return TRUE;
        case WM_SYSCOLORCHANGE:
            // Only top-level windows hear of new system colours (high contrast turned on or
            // off); the common controls, the list's header and the address parts among them,
            // keep theirs until told.
            EnumChildWindows(window, PassColourChange, reinterpret_cast<LPARAM>(&colourChange));
            return FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(appIcon);
        case WM_DESTROY:
            DropQueuedReplies();
            return FALSE;
        case WM_NCDESTROY:
            window = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

// The list redraws its scroll bar on every insert, which costs a round trip to the display:
// replies queued together are listed with drawing off, for a bounded time so that input
// waits little, then drawn once.
void CDeviceDialog::ListReplies(LPARAM first) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + kListingSlice;
    SendMessageW(deviceList, WM_SETREDRAW, FALSE, 0);
    LPARAM next = first;
    MSG queued;
    for (;;) {
        // Takes over the copy released by PostSearchReply and frees it at the end of each pass.
        std::unique_ptr<DiscoveryPacket> reply(reinterpret_cast<DiscoveryPacket*>(next));
        logic->OnSearchReply(*reply);
        // The clock is tested first: once time is up, no further message is taken off the queue,
        // where it would be lost. What remains queued starts a new call later. At least one reply
        // is listed per call, however slow.
        if (Clock::now() >= until ||
            !PeekMessageW(&queued, window, kSearchReplyMessage, kSearchReplyMessage, PM_REMOVE)) {
            break;
        }
        next = queued.lParam;
    }
    // Turning drawing on again does not repaint what changed meanwhile, hence the explicit
    // invalidation.
    SendMessageW(deviceList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(deviceList, nullptr, FALSE);
}

// BeginPaint and EndPaint must enclose the drawing even for an icon: they validate the window, and
// without that WM_PAINT would keep coming.
void CDeviceDialog::Paint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    GetClientRect(window, &client);
    const POINT origin =
        MinimisedIconOrigin(client, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    DrawIcon(dc, origin.x, origin.y, appIcon);
    EndPaint(window, &paint);
}

// Replies still queued would be flushed with the window and their copies lost: free them here,
// after no more can be posted.
void CDeviceDialog::DropQueuedReplies() {
    {
        std::lock_guard lock(postLock);
        // After this, a concurrent PostSearchReply has either already queued its copy, which the
        // loop below finds, or returns without posting.
        postTarget = nullptr;
    }
    MSG queued;
    while (PeekMessageW(&queued, window, kSearchReplyMessage, kSearchReplyMessage, PM_REMOVE)) {
        delete reinterpret_cast<DiscoveryPacket*>(queued.lParam);
    }
}

// Called from the receive thread. The lock is held across the post as well as the test, so
// DropQueuedReplies cannot empty the queue between the two.
void CDeviceDialog::PostSearchReply(const DiscoveryPacket& reply) {
    std::lock_guard lock(postLock);
    if (postTarget == nullptr) return;
    auto copy = std::make_unique<DiscoveryPacket>(reply);
    // If the post fails, for example on a full queue, the unique_ptr still owns the copy and frees
    // it.
    if (PostMessageW(postTarget, kSearchReplyMessage, 0, reinterpret_cast<LPARAM>(copy.get()))) {
        copy.release();  // the window's thread owns it now
    }
}

HWND CDeviceDialog::Field(AddressField field) const {
    return fields[static_cast<std::size_t>(field)];
}

std::u16string CDeviceDialog::Localized(std::u16string_view text) const {
    for (const auto& entry : kTableTexts) {
        if (text != entry.text) continue;
        std::u16string loaded = TableString(instance, language, entry.id);
        if (!loaded.empty()) return loaded;
    }
    return std::u16string(text);
}

void CDeviceDialog::SetTitle(const std::u16string& title) { SetWindowTextW(window, Wide(title)); }

void CDeviceDialog::InsertColumn(int column, const std::u16string& heading, int widthPixels) {
    // The structure wants a non-const pointer, so a local copy is passed. The list takes its own
    // copy during the send, so the local may go afterwards.
    std::u16string text = heading;
    LVCOLUMNW item{};
    item.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    item.fmt = LVCFMT_LEFT;
    item.cx = widthPixels;
    item.pszText = reinterpret_cast<wchar_t*>(text.data());
    item.iSubItem = column;
    SendMessageW(deviceList, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&item));
}

void CDeviceDialog::DeleteAllRows() { SendMessageW(deviceList, LVM_DELETEALLITEMS, 0, 0); }

void CDeviceDialog::AppendRow(const RowTexts& texts) {
    std::u16string first = texts[0];
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    // The current count as index places the row at the end.
    item.iItem = static_cast<int>(SendMessageW(deviceList, LVM_GETITEMCOUNT, 0, 0));
    item.pszText = reinterpret_cast<wchar_t*>(first.data());
    // The returned index, not the requested one, addresses the cells below; it is negative when
    // the insert failed.
    const auto row = SendMessageW(deviceList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    if (row < 0) return;
    // Column 0 is the item itself, set by the insert; the others are subitems and need a message
    // each.
    for (std::size_t column = 1; column < texts.size(); ++column) {
        std::u16string text = texts[column];
        LVITEMW cell{};
        cell.iSubItem = static_cast<int>(column);
        cell.pszText = reinterpret_cast<wchar_t*>(text.data());
        SendMessageW(deviceList, LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&cell));
    }
}

int CDeviceDialog::FirstSelectedRow() const {
    // Starting from -1 includes row 0 in the search. The result is -1 when nothing is selected.
    return static_cast<int>(
        SendMessageW(deviceList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}

void CDeviceDialog::SetLabelText(const std::u16string& text) {
    SetWindowTextW(macLabel, Wide(text));
}

void CDeviceDialog::SetAddress(AddressField field, const std::array<std::uint8_t, 4>& octets) {
    SendMessageW(Field(field), IPM_SETADDRESS, 0,
                 static_cast<LPARAM>(MAKEIPADDRESS(octets[0], octets[1], octets[2], octets[3])));
}

AddressParts CDeviceDialog::GetAddress(AddressField field) const {
    DWORD address = 0;
    SendMessageW(Field(field), IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
    const std::array<std::uint8_t, 4> octets{static_cast<std::uint8_t>(FIRST_IPADDRESS(address)),
                                             static_cast<std::uint8_t>(SECOND_IPADDRESS(address)),
                                             static_cast<std::uint8_t>(THIRD_IPADDRESS(address)),
                                             static_cast<std::uint8_t>(FOURTH_IPADDRESS(address))};
    // The control's four edit fields, left to right: an empty one is a blank part.
    const std::vector<HWND> parts = PartsOf(Field(field));
    AddressParts result;
    for (std::size_t i = 0; i < result.size(); ++i) {
        const bool blank = i < parts.size() && GetWindowTextLengthW(parts[i]) == 0;
        if (!blank) result[i] = octets[i];
    }
    return result;
}

void CDeviceDialog::ShowMessage(const std::u16string& text) {
    // Blocks its caller until dismissed, yet runs its own message loop, so queued replies can
    // still be listed meanwhile.
    MessageBoxW(window, Wide(text), ApplicationName().c_str(), MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace korvane::win32
