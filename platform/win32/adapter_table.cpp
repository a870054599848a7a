// SPDX-License-Identifier: MIT
#include "platform/win32/adapter_table.h"

// clang-format off
#include <winsock2.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstring>

namespace korvane::platform {
namespace {

// Copies IP Helper's linked adapter lists into vectors that own their data. Both queries let the
// system fill a byte buffer that lives only for the call, and the lists' next pointers lead into
// it, so everything needed is copied out before returning. They size that buffer differently: the
// adapter query starts with a guess and retries on overflow, while the DNS query asks for the size
// first.
constexpr ULONG kFirstTableSize = 648;

// An empty text counts as absent, just like null.
std::string TextOr(const char* text, const char* fallback) {
    return text != nullptr && text[0] != '\0' ? std::string(text) : std::string(fallback);
}

}  // namespace

Result<std::vector<AdapterRecord>> CIpHelperAdapterTable::QueryAdapters() {
    std::vector<std::uint8_t> buffer(kFirstTableSize);
    ULONG size = kFirstTableSize;
    ULONG status = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    // An adapter may come between the two calls: ask again while the table keeps growing.
    for (int attempt = 0; status == ERROR_BUFFER_OVERFLOW && attempt < 4; ++attempt) {
        buffer.assign(size, 0);
        status = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    std::vector<AdapterRecord> records;
    if (status == ERROR_NO_DATA) return records;
    if (status != ERROR_SUCCESS) {
        return Outcome::Failed("GetAdaptersInfo failed (" + std::to_string(status) + ")");
    }
    for (const IP_ADAPTER_INFO* info = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data());
         info != nullptr; info = info->Next) {
        AdapterRecord record;
        record.adapterName = info->AdapterName;
        record.description = info->Description;
        record.index = info->Index;
        record.ipAddress = TextOr(info->IpAddressList.IpAddress.String, "0.0.0.0");
        record.ipMask = TextOr(info->IpAddressList.IpMask.String, "0.0.0.0");
        record.gateway = TextOr(info->GatewayList.IpAddress.String, "0.0.0.0");
        record.addressLength = std::min<std::uint32_t>(info->AddressLength, record.address.size());
        std::memcpy(record.address.data(), info->Address, record.addressLength);
        record.dhcpEnabled = info->DhcpEnabled != 0;
        records.push_back(std::move(record));
    }
    return records;
}

Result<std::vector<std::string>> CIpHelperAdapterTable::QueryDnsServers(std::uint32_t index) {
    const auto failed = [index](ULONG status) {
        return Outcome::Failed("GetPerAdapterInfo(" + std::to_string(index) + ") failed (" +
                               std::to_string(status) + ")");
    };
    ULONG size = 0;
    // With no buffer the expected answer is an overflow that sets `size`; anything else is a
    // failure.
    if (const ULONG status = ::GetPerAdapterInfo(index, nullptr, &size);
        status != ERROR_BUFFER_OVERFLOW || size == 0) {
        return failed(status);
    }
    std::vector<std::uint8_t> buffer(size);
    if (const ULONG status = ::GetPerAdapterInfo(
            index, reinterpret_cast<IP_PER_ADAPTER_INFO*>(buffer.data()), &size);
        status != ERROR_SUCCESS) {
        return failed(status);
    }
    std::vector<std::string> servers;
    const auto* info = reinterpret_cast<const IP_PER_ADAPTER_INFO*>(buffer.data());
    // The first entry is part of the structure itself, so the loop runs even without a server; its
    // text is then empty and is skipped.
    for (const IP_ADDR_STRING* entry = &info->DnsServerList; entry != nullptr;
         entry = entry->Next) {
        if (entry->IpAddress.String[0] != '\0') servers.emplace_back(entry->IpAddress.String);
    }
    return servers;
}

}  // namespace korvane::platform
