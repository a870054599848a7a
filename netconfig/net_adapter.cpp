// SPDX-License-Identifier: MIT
#include "netconfig/net_adapter.h"

#include <cstdio>

#include "platform/text_codec.h"

namespace korvane {
namespace {

// True when the adapter's system name occurs in `netIds` as a contiguous run of code units.
bool AdapterNameMatches(const std::string& adapterName, const std::u16string& netIds) {
    // An empty name would occur in every text; no real adapter has one.
    if (adapterName.empty()) return false;
    const std::u16string name = platform::AnsiToWide(adapterName);
    return !name.empty() && netIds.find(name) != std::u16string::npos;
}

// "%02x%02x%02x%02x%02x%02x" of the first six bytes.
std::u16string FormatMacText(const platform::AdapterRecord& record) {
    const auto& a = record.address;
    // Twelve digits and the terminator that snprintf writes; only the twelve digits are copied
    // out. Bytes 0, 26, 43, 60, 77, 94 give "001a2b3c4d5e".
    char text[13] = {};
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4],
                  a[5]);
    return std::u16string(text, text + 12);
}

}  // namespace

// Success and failure both replace the contents of `adapterInfo`, so a record pointer obtained
// earlier must not be used after this call.
bool CNetAdapter::RefreshAdapterInfo() {
    auto adapters = table.QueryAdapters();
    if (!adapters) {
        adapterInfo.clear();
        return false;
    }
    adapterInfo = std::move(adapters).value();
    return true;
}

// Works on the table as last read, so RefreshAdapterInfo has to come first; before it the table is
// empty and nothing matches.
void CNetAdapter::RebuildMatchedAdapters(const std::u16string& netIds) {
    matchedIndexes.clear();
    for (const auto& record : adapterInfo) {
        if (AdapterNameMatches(record.adapterName, netIds)) matchedIndexes.push_back(record.index);
    }
}

const platform::AdapterRecord* CNetAdapter::FirstMatch(const std::u16string& netIds) const {
    for (const auto& record : adapterInfo) {
        if (AdapterNameMatches(record.adapterName, netIds)) return &record;
    }
    return nullptr;
}

// The refresh result can be ignored: a failed query leaves the table empty, and FirstMatch then
// returns null.
const platform::AdapterRecord* CNetAdapter::FindMatchedAdapter(const std::u16string& netIds) {
    RefreshAdapterInfo();
    return FirstMatch(netIds);
}

bool CNetAdapter::GetAdapterSettings(const std::u16string& netIds, AdapterSettings& settings) {
    std::u16string dnsList;
    const platform::AdapterRecord* record = FindMatchedAdapter(netIds);
    if (record == nullptr) return false;
    settings.dhcpEnabled = record->dhcpEnabled;
    if (const auto servers = table.QueryDnsServers(record->index)) {
        for (const auto& server : *servers) {
            if (!dnsList.empty()) dnsList += u',';
            dnsList += platform::AnsiToWide(server);
        }
    }
    settings.dns = dnsList;
    settings.ip = platform::AnsiToWide(record->ipAddress);
    settings.mask = platform::AnsiToWide(record->ipMask);
    settings.gateway = platform::AnsiToWide(record->gateway);
    settings.mac = FormatMacText(*record);
    return true;
}

}  // namespace korvane
