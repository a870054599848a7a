// SPDX-License-Identifier: MIT
#include "app/korvane_dlg.h"

#include <cstdio>
#include <limits>

#include "base/utf.h"
#include "common/quenlow_global.h"

namespace korvane {
namespace {

// Carries the user's events out as broadcasts and the devices' replies back into rows. A search
// empties the list and sends a request; replies arrive on the receive thread, are counted and
// posted through the view, then enter the roster on the user-interface thread. Picking a row fills
// the label and address fields and keeps the MAC text that a later address change sends with the
// fields as they then read. Roster and view rows must stay in step, because a row number is used
// directly as a roster index. The two threads meet in the atomic counters and the drop flag.
bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Reads as far as the number goes and clamps instead of wrapping: " -12ab" gives -12, "abc" gives
// 0 and "99999999999" gives 2147483647.
std::int32_t LeadingDecimal(std::u16string_view piece) {
    std::size_t i = 0;
    while (i < piece.size() && IsSpace(piece[i])) ++i;
    bool negative = false;
    if (i < piece.size() && (piece[i] == u'+' || piece[i] == u'-')) {
        negative = piece[i] == u'-';
        ++i;
    }
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    // Held in 64 bits because the sign is applied last: 2147483648 is out of range by itself but
    // valid once negated. The guard in the loop lets it reach 21474836489 at most.
    std::int64_t magnitude = 0;
    for (; i < piece.size() && piece[i] >= u'0' && piece[i] <= u'9'; ++i) {
        // Once beyond both limits the value stays pinned; more digits change nothing.
        if (magnitude <= kMax + 1) magnitude = magnitude * 10 + (piece[i] - u'0');
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > kMax) return static_cast<std::int32_t>(kMax);
    if (value < kMin) return static_cast<std::int32_t>(kMin);
    return static_cast<std::int32_t>(value);
}

// Keeps the value modulo 256, so 300 becomes 44 and -1 becomes 255.
std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

// A blank part counts as 0, so a wholly blank field is sent as 0.0.0.0.
Octets ReadOctets(const AddressParts& parts) {
    Octets octets{};
    for (std::size_t i = 0; i < parts.size(); ++i) octets[i] = parts[i].value_or(0);
    return octets;
}

std::u16string FieldText(const DiscoveryPacket& packet, TextField field) {
    return ConvertAnsiToUnicode(packet.Text(field).c_str());
}

// The window shows nothing when a request went nowhere; the event log keeps the reason.
void TraceFailedSend(const platform::SendOutcome& outcome) {
    if (outcome) return;
    const std::u16string text = u"send failed: " + Utf8ToUtf16(outcome.reason());
    CQuenlowGlobal::EventReport(text.c_str(), kEventInformation);
}

std::u16string WindowTitle() { return std::u16string(u"查找直接设备 Ver:") + kProgramVersion; }

}  // namespace

std::array<std::int32_t, 4> ParseDottedQuad(std::u16string_view text) {
    std::array<std::int32_t, 4> numbers{};
    std::size_t position = 0;
    for (auto& number : numbers) {
        const std::size_t dot = text.find(u'.', position);
        std::u16string_view piece;
        if (dot != std::u16string_view::npos) {
            piece = text.substr(position, dot - position);
            position = dot + 1;
        } else {
            piece = text.substr(position);
            // Only matters when numbers are still owed: "10." gives 10, then 0 for the empty rest,
            // then starts over with 10 and 0. With "1.2.3.4.5" the fourth piece still ends at a
            // dot and the 5 is never read.
            position = 0;
        }
        number = LeadingDecimal(piece);
    }
    return numbers;
}

CkorvaneDlg::CkorvaneDlg(IDialogView& view, platform::ISocketFactory& sockets,
                         const ResponderServices& responderServices, ThreadStarter threads)
    : view(view), managerEndpoint(sockets), responderPeer(responderServices) {
    managerEndpoint.threadStarter = std::move(threads);
}

// Each peer's destructor joins its thread before anything that thread reaches goes.
CkorvaneDlg::~CkorvaneDlg() = default;

bool CkorvaneDlg::OnInitDialog() {
    view.SetTitle(WindowTitle());
    view.DeleteAllRows();
    for (std::size_t c = 0; c < kDeviceColumns.size(); ++c) {
        view.InsertColumn(static_cast<int>(c), kDeviceColumns[c].heading,
                          kDeviceColumns[c].widthPixels);
    }
    managerEndpoint.replyContext = this;
    managerEndpoint.replyHandler = &CkorvaneDlg::ReplyFromReceiveThread;
    return managerEndpoint.OpenManagerEndpoint(
        [this](const std::u16string& message) { view.ShowMessage(message); });
}

void CkorvaneDlg::ReplyFromReceiveThread(void* context, const DiscoveryPacket& reply) {
    auto& dlg = *static_cast<CkorvaneDlg*>(context);
    // Waiting replies count like rows because each may become one. OnSearchReply lowers the first
    // count before it raises the second, so the sum can briefly be one short; the roster's Full
    // result covers that case.
    if (dlg.postedReplies.load() + dlg.listedRows.load() >= kMostDevicesPerSearch) {
        dlg.TraceDroppedReplies();
        return;
    }
    // Counted before posting: the user-interface thread may take the reply before PostSearchReply
    // returns, and must find it counted.
    ++dlg.postedReplies;
    dlg.view.PostSearchReply(reply);
}

void CkorvaneDlg::TraceDroppedReplies() {
    // The exchange lets just one caller through per search, whichever thread comes first; OnSearch
    // arms it again.
    if (dropTraced.exchange(true)) return;
    CQuenlowGlobal::EventReport(u"device list full: further replies of this search dropped",
                                kEventInformation);
}

void CkorvaneDlg::OnSearch() {
    view.DeleteAllRows();
    listedRows.store(0);
    dropTraced.store(false);
    TraceFailedSend(managerEndpoint.SendToDevices(BuildSearchRequest()));
}

void CkorvaneDlg::OnSearchReply(const DiscoveryPacket& reply) {
    // Replies that tests hand over directly were never counted as posted.
    if (postedReplies.load() > 0) --postedReplies;
    const int n = view.RowCount();
    const std::u16string mac = FieldText(reply, kMacField);
    if (view.FindRow(mac) >= 0) return;
    if (static_cast<std::size_t>(n) >= kMostDevicesPerSearch) {
        TraceDroppedReplies();
        return;
    }
    view.InsertRow(n, mac);
    listedRows.store(static_cast<std::size_t>(n) + 1);
    view.SetRowText(n, 1, FieldText(reply, kIpField));
    view.SetRowText(n, 2, FieldText(reply, kMaskField));
    view.SetRowText(n, 3, FieldText(reply, kGatewayField));
    view.SetRowText(n, 4, FieldText(reply, kDnsField));
}

int CkorvaneDlg::OnListItemChanged(std::uint32_t newState) {
    if (newState == 0) return 0;
    const int row = view.FirstSelectedRow();
    auto cell = [&](int column) { return row < 0 ? std::u16string() : view.RowText(row, column); };
    const std::u16string mac = cell(0);
    selectedMac = CQuenlowGlobal::ConvertUnicodeToUTF8(mac);
    view.SetLabelText(mac);
    constexpr AddressField kFields[] = {AddressField::Ip, AddressField::Mask, AddressField::Gateway,
                                        AddressField::Dns};
    for (int column = 1; column <= 4; ++column) {
        const auto numbers = ParseDottedQuad(cell(column));
        view.SetAddress(kFields[column - 1], {LowByte(numbers[0]), LowByte(numbers[1]),
                                              LowByte(numbers[2]), LowByte(numbers[3])});
    }
    return 0;
}

void CkorvaneDlg::OnChangeIp() {
    // A MAC text over 17 bytes is cut to the field; the terminator always stays inside it.
    TraceFailedSend(managerEndpoint.SendToDevices(
        BuildSetAddress(selectedMac, ReadOctets(view.GetAddress(AddressField::Ip)),
                        ReadOctets(view.GetAddress(AddressField::Mask)),
                        ReadOctets(view.GetAddress(AddressField::Gateway)),
                        ReadOctets(view.GetAddress(AddressField::Dns)))));
}

void CkorvaneDlg::OnTest() { responderPeer.StartResponder(); }

}  // namespace korvane
