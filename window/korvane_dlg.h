// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "window/dialog_view.h"
#include "window/responder_peer.h"
#include "common/version.h"
#include "manager/device_roster.h"
#include "manager/manager_endpoint.h"
#include "platform/datagram_socket.h"

namespace korvane {

struct DeviceColumn {
    const char16_t* heading;
    int widthPixels;
};
// Columns of the device list, in order: MAC, IP, mask, gateway, dns.
inline constexpr std::array<DeviceColumn, std::tuple_size_v<RowTexts>> kDeviceColumns{{
    {u"MAC", 100},
    {u"IP", 100},
    {u"mask", 100},
    {u"gateway", 100},
    {u"dns", 200},
}};

// The window's title before the version goes in for "%s".
inline constexpr char16_t kWindowTitleFormat[] = u"查找直接设备 Ver:%s";

// Four numbers from a dotted text: each piece ends at the next dot; when no dot is left the
// piece is the rest of the text and the next number starts again at its beginning (10.0.0
// gives 10, 0, 0, 10). A piece's value is its leading decimal number as strtol reads it with a
// 32-bit long: white space, a sign, digits; none gives 0, out of range gives the limit.
std::array<std::int32_t, 4> ParseDottedQuad(std::u16string_view text);

// The device list window's logic, free of any toolkit: it keeps the listed devices, a view
// implements IDialogView to draw them and forwards the user's events to the handlers below, on
// its user-interface thread.
class CkorvaneDlg {
public:
    // `sockets` serves the manager's endpoint; `responderPeer` is what Test starts (null:
    // nothing). `threads` starts the endpoint's receive thread (empty: std::thread).
    CkorvaneDlg(IDialogView& view, platform::ISocketFactory& sockets,
                std::unique_ptr<IResponderPeer> responderPeer, ThreadStarter threads = {});
    ~CkorvaneDlg();
    CkorvaneDlg(const CkorvaneDlg&) = delete;
    CkorvaneDlg& operator=(const CkorvaneDlg&) = delete;

    // Title, list columns, the endpoint's callback, then the endpoint itself: true when a
    // port was bound and the receive thread started. When no port could be bound the view has
    // shown "无法通信端口"; when the thread could not start, the failure is traced and requests
    // still leave. The window opens and stays usable either way.
    bool OnInitDialog();
    // Empties the list and broadcasts a SearchRequest.
    void OnSearch();
    // A SearchReply, on the user-interface thread: listed unless its MAC text is, or the list
    // holds kMostDevicesPerSearch rows (then dropped, traced once per search).
    void OnSearchReply(const DiscoveryPacket& reply);
    // A list item's new state (0: no state left); returns the notification's result, 0.
    // Ignored while the list empties: a Search changes no selection the logic hears of.
    int OnListItemChanged(std::uint32_t newState);
    // Broadcasts a SetAddress for the picked MAC text with the four fields as they read.
    void OnChangeIp();
    // Starts the device responder in this process.
    void OnTest();

private:
    void ReplyFromReceiveThread(const DiscoveryPacket& reply);
    void ClearList();
    void TraceDroppedReplies();

    IDialogView& view;
    // Replies handed to the user-interface thread and not yet taken, and the rows listed: the
    // receive thread posts no more than the list can take, so a flood cannot queue without end.
    // Declared before the endpoint, so that they outlive its receive thread.
    std::atomic<std::size_t> postedReplies{0};
    std::atomic<std::size_t> listedRows{0};
    std::atomic<bool> dropTraced{false};
    // Declared in this order so that destruction stops the responder first and the
    // manager's endpoint last.
    CManagerEndpoint managerEndpoint;
    std::unique_ptr<IResponderPeer> responderPeer;
    // The rows the view shows, in its order; only the user-interface thread touches them.
    CDeviceRoster roster;
    bool clearingList = false;
    std::string selectedMac;
};

}  // namespace korvane
