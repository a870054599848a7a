// SPDX-License-Identifier: MIT
// The window with rows listed and one selected, captured from the screen into a bitmap file:
// the picture of the Windows window. Runs inside Wine's virtual desktop, so that the title bar
// is drawn too (tests/ui/win32/screenshot.sh). With --contrast the system's colours are a
// high-contrast scheme's while the window is up (and put back after), and the picture is
// checked for every text in the scheme's text colour on its background.
//
//   win32_screenshot_scene OUTPUT.bmp [--contrast]
//
// Its exit status is also written to OUTPUT.bmp.status.
#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "responder/responder.h"
#include "tests/support/device_fakes.h"
#include "tests/support/fakes.h"
#include "tests/support/raw_udp.h"
#include "tests/support/wait.h"
#include "tests/ui/win32/win32_support.h"
#include "ui/win32/device_dialog.h"

namespace {

using namespace korvane;

// The window's pixels as a 24-bit bottom-up bitmap file.
bool SaveWindow(HWND window, const char* path, std::vector<std::uint8_t>& pixels, int& width,
                int& height) {
    // The rectangle is in screen coordinates and includes the title bar and borders, which is why
    // the copy below is taken from the screen and not from the window's client area.
    RECT rect;
    GetWindowRect(window, &rect);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A positive height makes the rows run bottom-up, the order a bitmap file stores them in, so
    // the pixels are written out unchanged.
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    // GDI may batch its calls. The copy has to be finished before the section's memory is read
    // directly.
    GdiFlush();
    // Each row is padded to a multiple of four bytes: a width of 401 gives 1203 bytes of colour
    // and a stride of 1204.
    const int stride = (width * 3 + 3) & ~3;
    pixels.assign(static_cast<const std::uint8_t*>(bits),
                  static_cast<const std::uint8_t*>(bits) + stride * height);
    // A bitmap must not be deleted while selected into a device context. Deleting it also frees
    // the memory behind bits, so the pixels were copied out first.
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // Checked only after the clean-up, so a failed copy releases the same GDI objects and leaves
    // no file behind.
    if (!copied) return false;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    // A 24-bit bitmap has no colour table, so the pixels start right after the two headers, at
    // byte 14 + 40 = 54.
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(reinterpret_cast<const char*>(pixels.data()),
              static_cast<std::streamsize>(pixels.size()));
    return static_cast<bool>(out);
}

// High Contrast Black's colours for the elements the window draws with.
constexpr int kContrastElements[] = {COLOR_WINDOW,     COLOR_WINDOWTEXT, COLOR_BTNFACE,
                                     COLOR_BTNTEXT,    COLOR_HIGHLIGHT,  COLOR_HIGHLIGHTTEXT,
                                     COLOR_3DLIGHT,    COLOR_3DHILIGHT,  COLOR_3DSHADOW,
                                     COLOR_3DDKSHADOW, COLOR_GRAYTEXT,   COLOR_WINDOWFRAME};
constexpr COLORREF kContrastColours[] = {
    RGB(0, 0, 0),       RGB(255, 255, 255), RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(26, 235, 255),  RGB(0, 0, 0),       RGB(255, 255, 255), RGB(255, 255, 255),
    RGB(255, 255, 255), RGB(255, 255, 255), RGB(63, 242, 63),   RGB(255, 255, 255)};

int Grey(COLORREF c) { return (GetRValue(c) * 11 + GetGValue(c) * 16 + GetBValue(c) * 5) / 32; }

// Pixels of `area` (window coordinates) that are `colour` or at most `within` from it
// in brightness.
long PixelsLike(const std::vector<std::uint8_t>& pixels, int width, int height, const RECT& area,
                COLORREF colour, int within) {
    const int stride = (width * 3 + 3) & ~3;
    long n = 0;
    for (int y = std::max(0L, area.top); y < std::min<long>(height, area.bottom); ++y) {
        for (int x = std::max(0L, area.left); x < std::min<long>(width, area.right); ++x) {
            // Bottom-up rows.
            const std::uint8_t* p =
                &pixels[static_cast<std::size_t>((height - 1 - y) * stride + x * 3)];
            const COLORREF pixel = RGB(p[2], p[1], p[0]);
            if (pixel == colour || std::abs(Grey(pixel) - Grey(colour)) <= within) ++n;
        }
    }
    return n;
}

// Dark and light pixels of `area`: text that stands out from its face either way.
std::pair<long, long> DarkAndLight(const std::vector<std::uint8_t>& pixels, int width, int height,
                                   const RECT& area) {
    return {PixelsLike(pixels, width, height, area, RGB(0, 0, 0), 55),
            PixelsLike(pixels, width, height, area, RGB(255, 255, 255), 55)};
}

// Every text shows. The window's texts and the list's rows in the scheme's colours; the push
// buttons and the address parts, which Wine's visual style still draws (on Windows high
// contrast turns visual styles off), with their text standing out from their face; the
// list's headings are printed only: Wine's styled header draws them in the scheme's text
// colour on its own light face.
bool EveryTextShows(HWND window, const std::vector<std::uint8_t>& pixels, int width, int height) {
    RECT frame;
    GetWindowRect(window, &frame);
    const auto local = [&](HWND control) {
        RECT r;
        GetWindowRect(control, &r);
        OffsetRect(&r, -frame.left, -frame.top);
        return r;
    };
    bool all = true;
    const auto check = [&](const wchar_t* what, const RECT& r, bool scheme, COLORREF ground,
                           COLORREF text) {
        long a = 0, b = 0;
        if (scheme) {
            a = PixelsLike(pixels, width, height, r, text, 100);
            b = PixelsLike(pixels, width, height, r, ground, 0);
        } else {
            std::tie(a, b) = DarkAndLight(pixels, width, height, r);
        }
        std::printf("%s \"%ls\": %ld and %ld pixels\n",
                    scheme ? "in the scheme's colours" : "standing out", what, a, b);
        if (a < 15 || b < 15) all = false;
    };
    for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child) || GetWindowTextLengthW(child) == 0) continue;
        wchar_t text[80] = {};
        GetWindowTextW(child, text, 80);
        wchar_t kind[32] = {};
        GetClassNameW(child, kind, 32);
        const bool button = _wcsicmp(kind, L"Button") == 0 &&
                            (GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK) != BS_GROUPBOX;
        const bool address = _wcsicmp(kind, L"SysIPAddress32") == 0;
        check(text, local(child), !button && !address, kContrastColours[0], kContrastColours[1]);
    }
    HWND list = GetDlgItem(window, 1003);
    for (int row = 0; row < 2; ++row) {
        RECT r{};
        r.left = LVIR_BOUNDS;
        SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
        MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
        OffsetRect(&r, -frame.left, -frame.top);
        // Row 1 is the picked one.
        check(row == 0 ? L"row 0" : L"the picked row 1", r, true,
              kContrastColours[row == 0 ? 0 : 4], kContrastColours[row == 0 ? 1 : 5]);
    }
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    const auto [dark, light] = DarkAndLight(pixels, width, height, local(header));
    std::printf("the list's headings (not checked): %ld dark and %ld light pixels\n", dark, light);
    return all;
}

// The system's calling convention (stdcall on x86), which no lambda has.
BOOL CALLBACK DropVisualStyle(HWND child, LPARAM) {
    SetWindowTheme(child, L"", L"");
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    const bool contrast = argc == 3 && std::string(argv[2]) == "--contrast";
    if (argc != 2 && !contrast) {
        std::fprintf(stderr, "usage: win32_screenshot_scene OUTPUT.bmp [--contrast]\n");
        return 2;
    }
    COLORREF before[std::size(kContrastElements)];
    for (std::size_t i = 0; i < std::size(kContrastElements); ++i) {
        before[i] = GetSysColor(kContrastElements[i]);
    }

    test::FakeNetwork network;
    test::CFakeSocketFactory sockets{network};
    test::Timeline timeline;
    test::CFakeRegistry registry;
    test::CFakeAdapterTable adapters;
    test::CFakeNetworkShell shell{timeline};
    test::CFakeRebooter rebooter{timeline};
    test::CEmptyProfileFiles profiles;
    test::CFakeSleeper sleeper;
    const ResponderServices services{sockets, profiles, registry, adapters,
                                     shell,   rebooter, sleeper};
    win32::CDeviceDialog dialog(GetModuleHandleW(nullptr), sockets,
                                std::make_unique<CResponderPeer<CResponder>>(services));
    std::thread ui([&] { dialog.RunModal(); });
    int status = 1;
    const auto fail = [&](const char* what) {
        std::fprintf(stderr, "win32_screenshot_scene: %s\n", what);
    };
    if (!test::WaitUntil([&] { return dialog.Window() != nullptr; })) {
        fail("no window");
    } else {
        HWND window = dialog.Window();
        HWND list = GetDlgItem(window, 1003);
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), 0);
        const char* rows[][5] = {
            {"001a2b3c4d5e", "10.66.0.21", "255.255.255.0", "10.66.0.1", "10.66.0.53"},
            {"001a2b3c4d5f", "10.66.0.22", "255.255.255.0", "10.66.0.1", "8.8.8.8,8.8.4.4"},
            {"0050c2a01b07", "10.66.0.23", "255.255.0.0", "10.66.0.1", "10.66.0.53"}};
        for (const auto& r : rows) {
            network.Deliver({test::HandMadeReply(r[0], r[1], r[3], r[2], r[4])});
        }
        if (!test::WaitUntil([&] { return SendMessageW(list, LVM_GETITEMCOUNT, 0, 0) == 3; })) {
            fail("rows not listed");
        } else {
            if (contrast) {
                // The user turns high contrast on while the window is up: visual styles go
                // (each control is drawn classic, as the system then draws them) and the
                // colours change, which the top-level windows hear of.
                EnumChildWindows(window, DropVisualStyle, 0);
                SetSysColors(static_cast<int>(std::size(kContrastElements)), kContrastElements,
                             kContrastColours);
            }
            SetForegroundWindow(window);
            SendMessageW(window, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(list), TRUE);
            LVITEMW item{};
            item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
            item.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&item));
            RedrawWindow(window, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            // Painting is asynchronous across the X connection: a round trip on the UI thread
            // after the redraw, then the capture.
            SendMessageW(window, WM_NULL, 0, 0);
            GdiFlush();
            Sleep(300);
            std::vector<std::uint8_t> pixels;
            int width = 0, height = 0;
            if (!SaveWindow(window, argv[1], pixels, width, height)) {
                fail("capture failed");
            } else {
                // The selected row is drawn in the highlight colour somewhere in the list.
                const COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
                const int stride = (width * 3 + 3) & ~3;
                long highlighted = 0;
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const std::uint8_t* p =
                            &pixels[static_cast<std::size_t>(y * stride + x * 3)];
                        if (RGB(p[2], p[1], p[0]) == highlight) ++highlighted;
                    }
                }
                std::printf("captured %dx%d, %ld highlighted pixels\n", width, height, highlighted);
                status = highlighted > 1000 ? 0 : 1;
                if (status != 0) fail("no selected row in the picture");
                if (contrast && !EveryTextShows(window, pixels, width, height)) {
                    fail("a text does not show in the high-contrast colours");
                    status = 1;
                }
            }
        }
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    }
    ui.join();
    if (contrast) {
        SetSysColors(static_cast<int>(std::size(kContrastElements)), kContrastElements, before);
    }
    // Wine's desktop program, which runs this one, ends with a status of its own: the script
    // reads this one from the file.
    std::ofstream(std::string(argv[1]) + ".status", std::ios::binary) << status;
    return status;
}
