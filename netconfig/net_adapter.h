// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/ipv4_settings.h"
#include "platform/adapter_table.h"

namespace korvane {

// One adapter's settings as a search reply carries them; the DNS servers joined with ",".
// Without an adapter: all 0.0.0.0.
struct AdapterSettings : BasicIpv4Settings<std::u16string> {
    AdapterSettings() : BasicIpv4Settings{u"0.0.0.0", u"0.0.0.0", u"0.0.0.0", u"0.0.0.0"} {}
    std::u16string mac = u"00-00-00-00-00-00";  // twelve lower-case hexadecimal digits
    bool dhcpEnabled = false;
};

// The host's adapter table and the adapter that an identifier text names.
class CNetAdapter {
public:
    explicit CNetAdapter(platform::IAdapterTable& table) : table(table) {}
    CNetAdapter(const CNetAdapter&) = delete;
    CNetAdapter& operator=(const CNetAdapter&) = delete;
    virtual ~CNetAdapter() = default;

    // Re-reads the table. A failed query leaves no table at all, so nothing stale is matched.
    bool RefreshAdapterInfo();
    // The indexes of every adapter of the current table that `netIds` names, without a query.
    void RebuildMatchedAdapters(const std::u16string& netIds);
    // Whether the last RebuildMatchedAdapters found any adapter; no query.
    bool HasMatchedAdapters() const { return !matchedIndexes.empty(); }
    // Refreshes, then the first matching adapter; valid until the next refresh.
    const platform::AdapterRecord* FindMatchedAdapter(const std::u16string& netIds);
    // Fills `settings` from the first matching adapter; false (record untouched) when none.
    bool GetAdapterSettings(const std::u16string& netIds, AdapterSettings& settings);

private:
    const platform::AdapterRecord* FirstMatch(const std::u16string& netIds) const;

    platform::IAdapterTable& table;
    std::vector<platform::AdapterRecord> adapterInfo;
    // What the start-up found; lookups never use it, they query the table afresh.
    std::vector<std::uint32_t> matchedIndexes;
};

}  // namespace korvane
