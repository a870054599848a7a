// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/outcome.h"

namespace korvane::platform {

// One entry of the host's adapter table, with the texts in the system's narrow encoding.
struct AdapterRecord {
    std::string adapterName;  // the system's name for the adapter ("eth0" on Linux)
    std::string description;  // the maker's words for it on Windows; "" where there are none
    std::uint32_t index = 0;
    std::string ipAddress = "0.0.0.0";  // first IPv4 address, "0.0.0.0" without one
    std::string ipMask = "0.0.0.0";
    std::string gateway = "0.0.0.0";        // first default gateway, "0.0.0.0" without one
    std::array<std::uint8_t, 8> address{};  // hardware address
    std::uint32_t addressLength = 0;
    bool dhcpEnabled = false;
};

class IAdapterTable {
public:
    virtual ~IAdapterTable() = default;
    // The adapters in the system's order, or why the query failed.
    virtual Result<std::vector<AdapterRecord>> QueryAdapters() = 0;
    // The DNS servers of one adapter as dotted texts, or why the query failed.
    virtual Result<std::vector<std::string>> QueryDnsServers(std::uint32_t index) = 0;
};

}  // namespace korvane::platform
