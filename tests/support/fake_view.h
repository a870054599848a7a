// SPDX-License-Identifier: MIT
#pragma once
// The window's controls as the logic sees them, without any widget.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "app/dialog_view.h"
#include "app/korvane_dlg.h"
#include "tests/support/wait.h"

namespace korvane::test {

using Row = std::array<std::u16string, 5>;

class CFakeView final : public IDialogView {
public:
    void SetTitle(const std::u16string& text) override { title = text; }
    void InsertColumn(int column, const std::u16string& heading, int width) override {
        columns.emplace_back(column, heading, width);
    }
    int RowCount() const override { return static_cast<int>(rows.size()); }
    std::u16string RowText(int row, int column) const override {
        return rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
    }
    // Indexed as rows come, so that a list of tens of thousands stays quick to search; a test
    // that empties `rows` itself starts the index again.
    int FindRow(const std::u16string& text) const override {
        if (rows.size() < indexed) {
            firstRow.clear();
            indexed = 0;
        }
        for (; indexed < rows.size(); ++indexed) {
            firstRow.emplace(rows[indexed][0], static_cast<int>(indexed));
        }
        const auto found = firstRow.find(text);
        return found == firstRow.end() ? -1 : found->second;
    }
    void DeleteAllRows() override {
        rows.clear();
        firstRow.clear();
        indexed = 0;
        selected.clear();
        ++deletions;
    }
    void InsertRow(int row, const std::u16string& first) override {
        EXPECT_EQ(row, RowCount()) << "rows are only ever appended";
        rows.push_back(Row{first, u"", u"", u"", u""});
    }
    void SetRowText(int row, int column, const std::u16string& text) override {
        rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column)) = text;
    }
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
    mutable std::unordered_map<std::u16string, int> firstRow;
    mutable std::size_t indexed = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<DiscoveryPacket> posted;
    std::set<std::thread::id> postingThreads;
};

}  // namespace korvane::test
