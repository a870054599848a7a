// SPDX-License-Identifier: MIT
#pragma once

#include "platform/adapter_table.h"

namespace korvane::platform {

// IP Helper's adapter table, read afresh at every call. GetAdaptersInfo starts with a 648-byte
// buffer and is asked again at the size the system names; GetPerAdapterInfo is asked twice,
// once for the size and once for the answer.
class CIpHelperAdapterTable final : public IAdapterTable {
public:
    Result<std::vector<AdapterRecord>> QueryAdapters() override;
    Result<std::vector<std::string>> QueryDnsServers(std::uint32_t index) override;
};

}  // namespace korvane::platform
