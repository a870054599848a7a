// SPDX-License-Identifier: MIT
#include "window/korvane_dlg.h"

#include <cstdio>
#include <limits>
#include <utility>

#include "base/utf.h"
#include "common/quenlow_global.h"

namespace korvane {
namespace {

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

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

std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) & 0xFFu);
}

Octets ReadOctets(const AddressParts& parts) {
    Octets octets{};
    for (std::size_t i = 0; i < parts.size(); ++i) octets[i] = parts[i].value_or(0);
    return octets;
}

// The window shows nothing when a request went nowhere; the event log keeps the reason.
void TraceFailedSend(const platform::SendOutcome& outcome) {
    if (outcome) return;
    const std::u16string text = u"send failed: " + Utf8ToUtf16(outcome.reason());
    CQuenlowGlobal::EventReport(text.c_str(), kEventInformation);
}

std::u16string WindowTitle(std::u16string format) {
    if (const auto at = format.find(u"%s"); at != std::u16string::npos) {
        format.replace(at, 2, kProgramVersion);
    }
    return format;
}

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
            position = 0;
        }
        number = LeadingDecimal(piece);
    }
    return numbers;
}

CkorvaneDlg::CkorvaneDlg(IDialogView& view, platform::ISocketFactory& sockets,
                         std::unique_ptr<IResponderPeer> responderPeer, ThreadStarter threads)
    : view(view), managerEndpoint(sockets), responderPeer(std::move(responderPeer)) {
    managerEndpoint.threadStarter = std::move(threads);
}

// Each peer's destructor joins its thread before anything that thread reaches goes.
CkorvaneDlg::~CkorvaneDlg() = default;

bool CkorvaneDlg::OnInitDialog() {
    view.SetTitle(WindowTitle(view.Localized(kWindowTitleFormat)));
    ClearList();
    for (std::size_t c = 0; c < kDeviceColumns.size(); ++c) {
        view.InsertColumn(static_cast<int>(c), view.Localized(kDeviceColumns[c].heading),
                          kDeviceColumns[c].widthPixels);
    }
    managerEndpoint.replyHandler = [this](const DiscoveryPacket& reply, std::uint32_t) {
        ReplyFromReceiveThread(reply);
    };
    return managerEndpoint.OpenManagerEndpoint(
        [this](const std::u16string& message) { view.ShowMessage(view.Localized(message)); });
}

void CkorvaneDlg::ReplyFromReceiveThread(const DiscoveryPacket& reply) {
    if (postedReplies.load() + listedRows.load() >= kMostDevicesPerSearch) {
        TraceDroppedReplies();
        return;
    }
    ++postedReplies;
    view.PostSearchReply(reply);
}

void CkorvaneDlg::TraceDroppedReplies() {
    if (dropTraced.exchange(true)) return;
    CQuenlowGlobal::EventReport(u"device list full: further replies of this search dropped",
                                kEventInformation);
}

// The list control may report its selection going while it empties: that picks nothing.
void CkorvaneDlg::ClearList() {
    clearingList = true;
    view.DeleteAllRows();
    clearingList = false;
    roster.Clear();
    listedRows.store(0);
}

void CkorvaneDlg::OnSearch() {
    ClearList();
    dropTraced.store(false);
    TraceFailedSend(managerEndpoint.SendToDevices(BuildSearchRequest()));
}

void CkorvaneDlg::OnSearchReply(const DiscoveryPacket& reply) {
    // Replies that tests hand over directly were never counted as posted.
    if (postedReplies.load() > 0) --postedReplies;
    switch (roster.Add(reply)) {
        case CDeviceRoster::Added::Listed:
            return;
        case CDeviceRoster::Added::Full:
            TraceDroppedReplies();
            return;
        case CDeviceRoster::Added::New:
            break;
    }
    listedRows.store(roster.Size());
    const ListedDevice& device = roster[roster.Size() - 1];
    view.AppendRow({device.mac, device.ip, device.mask, device.gateway, device.dns});
}

int CkorvaneDlg::OnListItemChanged(std::uint32_t newState) {
    if (newState == 0 || clearingList) return 0;
    const int row = view.FirstSelectedRow();
    static const ListedDevice kNone;
    const ListedDevice& device =
        row >= 0 && static_cast<std::size_t>(row) < roster.Size() ? roster[row] : kNone;
    selectedMac = Utf16ToUtf8(device.mac);
    view.SetLabelText(device.mac);
    const std::pair<AddressField, const std::u16string*> fields[] = {
        {AddressField::Ip, &device.ip},
        {AddressField::Mask, &device.mask},
        {AddressField::Gateway, &device.gateway},
        {AddressField::Dns, &device.dns}};
    for (const auto& [field, text] : fields) {
        const auto numbers = ParseDottedQuad(*text);
        view.SetAddress(field, {LowByte(numbers[0]), LowByte(numbers[1]), LowByte(numbers[2]),
                                LowByte(numbers[3])});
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

void CkorvaneDlg::OnTest() {
    // A start that fails is traced by the responder; the window tells nothing of the device side.
    if (responderPeer) (void)responderPeer->StartResponder();
}

}  // namespace korvane
