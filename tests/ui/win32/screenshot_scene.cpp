// SPDX-License-Identifier: MIT
// The window with rows listed and one selected, captured from the screen into a bitmap file:
// the picture of the Windows window. Runs inside Wine's virtual desktop, so that the title bar
// is drawn too (tests/ui/win32/screenshot.sh).
//
//   win32_screenshot_scene OUTPUT.bmp
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "responder/responder.h"
#include "tests/support/device_fakes.h"
#include "tests/support/fakes.h"
#include "tests/support/raw_udp.h"
#include "tests/support/wait.h"
#include "ui/win32/device_dialog.h"

namespace {

using namespace korvane;

// The window's pixels as a 24-bit bottom-up bitmap file.
bool SaveWindow(HWND window, const char* path, std::vector<std::uint8_t>& pixels, int& width,
                int& height) {
    RECT rect;
    GetWindowRect(window, &rect);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    const int stride = (width * 3 + 3) & ~3;
    pixels.assign(static_cast<const std::uint8_t*>(bits),
                  static_cast<const std::uint8_t*>(bits) + stride * height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!copied) return false;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof file);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(reinterpret_cast<const char*>(pixels.data()),
              static_cast<std::streamsize>(pixels.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: win32_screenshot_scene OUTPUT.bmp\n");
        return 2;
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
            }
        }
        PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    }
    ui.join();
    return status;
}
