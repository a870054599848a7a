// SPDX-License-Identifier: MIT
#pragma once
// The window's controls as the logic sees them, without any widget.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/text_codec.h"
#include "responder/responder.h"
#include "tests/support/wait.h"
#include "window/dialog_view.h"
#include "window/korvane_dlg.h"

namespace korvane::test {

using Row = RowTexts;

// What the hidden Test button starts, as the programs build it: the device responder on
// `services`.
inline std::unique_ptr<IResponderPeer> Responder(const ResponderServices& services) {
    return std::make_unique<CResponderPeer<CResponder>>(services);
}

// A SearchReply with `row`'s texts, each in the ANSI code page as a device sends it.
inline DiscoveryPacket ReplyFor(const Row& row) {
    DiscoveryPacket reply = DiscoveryPacket::Make(Command::SearchReply);
    const TextField fields[] = {kMacField, kIpField, kMaskField, kGatewayField, kDnsField};
    for (std::size_t i = 0; i < row.size(); ++i) {
        reply.SetText(fields[i], platform::WideToAnsi(row[i]));
    }
    return reply;
}

class CFakeView final : public IDialogView {
public:
    std::u16string Localized(std::u16string_view text) const override {
        return localize ? localize(text) : IDialogView::Localized(text);
    }
    void SetTitle(const std::u16string& text) override { title = text; }
    void InsertColumn(int column, const std::u16string& heading, int width) override {
        columns.emplace_back(column, heading, width);
    }
    void DeleteAllRows() override {
        // A list control may report its selection going while it empties.
        if (whileDeleting) whileDeleting();
        rows.clear();
        selected.clear();
        ++deletions;
    }
    void AppendRow(const Row& texts) override { rows.push_back(texts); }
    int FirstSelectedRow() const override { return selected.empty() ? -1 : *selected.begin(); }
    void SetLabelText(const std::u16string& text) override { label = text; }
    void SetAddress(AddressField field, const std::array<std::uint8_t, 4>& octets) override {
        AddressParts& target = fields[static_cast<std::size_t>(field)];
        for (std::size_t i = 0; i < 4; ++i) target[i] = octets[i];
    }
    AddressParts GetAddress(AddressField field) const override {
        return fields[static_cast<std::size_t>(field)];
    }
    void ShowMessage(const std::u16string& text) override { messages.push_back(text); }
    void PostSearchReply(const DiscoveryPacket& reply) override {
        {
            std::lock_guard lock(mutex);
            posted.push_back(reply);
            postingThreads.insert(std::this_thread::get_id());
        }
        arrived.notify_all();
    }

    // The user-interface thread's side of the hand-over: waits for `count` posted replies and
    // lists them in order of arrival.
    void DeliverPosted(CkorvaneDlg& dlg, std::size_t count) {
        std::deque<DiscoveryPacket> taken;
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(arrived.wait_for(lock, kWaitLimit, [&] { return posted.size() >= count; }))
                << "only " << posted.size() << " of " << count << " replies were handed over";
            taken.swap(posted);
        }
        for (const auto& reply : taken) dlg.OnSearchReply(reply);
    }
    std::set<std::thread::id> PostingThreads() {
        std::lock_guard lock(mutex);
        return postingThreads;
    }

    // A user's typing: blank parts are nullopt.
    void Type(AddressField field, AddressParts parts) {
        fields[static_cast<std::size_t>(field)] = parts;
    }
    // The field as shown, blank parts as "_".
    std::string Shown(AddressField field) const {
        std::string text;
        for (const auto& part : fields[static_cast<std::size_t>(field)]) {
            if (!text.empty()) text += '.';
            text += part ? std::to_string(*part) : "_";
        }
        return text;
    }

    std::u16string title;
    std::vector<std::tuple<int, std::u16string, int>> columns;
    std::vector<Row> rows;
    std::set<int> selected;
    std::u16string label;
    std::array<AddressParts, 4> fields{};
    std::vector<std::u16string> messages;
    int deletions = 0;
    std::function<void()> whileDeleting;
    // A translation of the documents' texts; unset: none.
    std::function<std::u16string(std::u16string_view)> localize;

    // What a user-interface thread does between other events: lists whatever was handed over
    // by the time `wait` ends or something was, without failing when nothing came.
    std::size_t DeliverArrived(CkorvaneDlg& dlg, std::chrono::milliseconds wait) {
        std::deque<DiscoveryPacket> taken;
        {
            std::unique_lock lock(mutex);
            arrived.wait_for(lock, wait, [&] { return !posted.empty(); });
            taken.swap(posted);
        }
        for (const auto& reply : taken) dlg.OnSearchReply(reply);
        return taken.size();
    }
    // Replies handed over and not yet delivered.
    std::size_t Posted() {
        std::lock_guard lock(mutex);
        return posted.size();
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<DiscoveryPacket> posted;
    std::set<std::thread::id> postingThreads;
};

}  // namespace korvane::test
