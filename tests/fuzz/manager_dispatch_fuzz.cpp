// SPDX-License-Identifier: MIT
// libFuzzer target: datagrams from a hostile segment through the window's real receive path
// (endpoint thread, hand-over, list logic) over the fake network. The input is cut into
// datagrams of at most 112 bytes. Only a SearchReply with the magic may add a row, one per new
// MAC text, and nothing is ever sent or shown because of a datagram.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "window/korvane_dlg.h"
#include "base/utf.h"
#include "responder/responder.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/device_host.h"

namespace {

using korvane::DiscoveryPacket;
using korvane::fuzz::Require;

// Input past 8 × 112 = 896 bytes is ignored, which bounds the work for one run.
constexpr std::size_t kMostDatagrams = 8;

// Stands in for the dialog's window and records what the dialog does to it. The mutex guards only
// posted, which the receive thread fills; rows and messages have no lock, so only the fuzzing
// thread may cause changes to them.
class CListView final : public korvane::IDialogView {
public:
    void SetTitle(const std::u16string&) override {}
    void InsertColumn(int, const std::u16string&, int) override {}
    void DeleteAllRows() override { rows.clear(); }
    void AppendRow(const korvane::RowTexts& texts) override { rows.push_back(texts[0]); }
    int FirstSelectedRow() const override { return -1; }
    void SetLabelText(const std::u16string&) override {}
    void SetAddress(korvane::AddressField, const std::array<std::uint8_t, 4>&) override {}
    korvane::AddressParts GetAddress(korvane::AddressField) const override { return {}; }
    void ShowMessage(const std::u16string&) override { ++messages; }
    void PostSearchReply(const DiscoveryPacket& reply) override {
        std::lock_guard lock(mutex);
        posted.push_back(reply);
    }
    // Empties the queue in one step under the lock, so the caller can handle the replies with the
    // lock released.
    std::vector<DiscoveryPacket> TakePosted() {
        std::lock_guard lock(mutex);
        return std::exchange(posted, {});
    }

    std::vector<std::u16string> rows;
    int messages = 0;

private:
    std::mutex mutex;
    std::vector<DiscoveryPacket> posted;
};

// The member order matters: dlg holds on to host and view, so it is built after them and destroyed
// before them.
struct Window {
    korvane::test::CDeviceHost host;
    CListView view;
    korvane::CkorvaneDlg dlg{
        view, host.sockets,
        std::make_unique<korvane::CResponderPeer<korvane::CResponder>>(host.services)};
    Window() { Require(dlg.OnInitDialog(), "the window's endpoint opens"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Window window;
    auto& host = window.host;
    // The window outlives each input, so a new search starts the list afresh; expected begins
    // empty and rows must match it. The search's own traces are then cleared, or the checks at the
    // end would blame them on a datagram.
    window.dlg.OnSearch();
    host.timeline.Clear();
    {
        std::lock_guard lock(host.network.mutex);
        host.network.sent.clear();
    }

    std::vector<std::u16string> expected;
    // Read before the first Deliver, as the receive thread may take a datagram at once.
    const std::size_t takenBefore = host.watched.Taken();
    std::size_t count = 0;
    // 250 bytes become datagrams of 112, 112 and 26 bytes.
    for (std::size_t at = 0; at < size && count < kMostDatagrams; at += korvane::kPacketSize) {
        const std::size_t n = std::min(korvane::kPacketSize, size - at);
        host.network.Deliver({std::vector<std::uint8_t>(data + at, data + at + n)});
        ++count;
        // What arrives: the preset buffer with the datagram's own bytes over it.
        DiscoveryPacket packet = DiscoveryPacket::Preset();
        std::memcpy(packet.bytes.data(), data + at, n);
        const auto& b = packet.bytes;
        // Five bytes are compared, so the NUL after KVNP counts too. Bytes 8 to 11 must be 2, 0,
        // 0, 0.
        const bool reply = std::memcmp(b.data(), "KVNP", 5) == 0 && b[8] == 2 && b[9] == 0 &&
                           b[10] == 0 && b[11] == 0;
        if (!reply) continue;
        const char* mac = reinterpret_cast<const char*>(b.data() + korvane::kMacField.offset);
        // strnlen stops at the field's width when the text has no NUL.
        const std::u16string shown =
            korvane::Utf8ToUtf16(std::string(mac, strnlen(mac, korvane::kMacField.width)));
        if (std::find(expected.begin(), expected.end(), shown) == expected.end()) {
            expected.push_back(shown);
        }
    }
    // Without this wait, TakePosted could run before the last reply is posted and rows would come
    // up short.
    Require(host.watched.WaitIdle(takenBefore + count), "the receive thread takes every datagram");
    for (const DiscoveryPacket& reply : window.view.TakePosted()) window.dlg.OnSearchReply(reply);

    // The order counts as well: rows stand as their MAC texts first arrived.
    Require(window.view.rows == expected, "one row per new MAC text of a valid SearchReply");
    Require(host.network.Sent().empty(), "nothing sent for a datagram");
    Require(host.timeline.Entries().empty(), "nothing done for a datagram");
    Require(window.view.messages == 0, "nothing shown for a datagram");
    return 0;
}
