// SPDX-License-Identifier: MIT
#include "manager/change_record.h"

#include <nlohmann/json.hpp>

namespace korvane {

std::string ChangeLogLine(const ChangeRecord& record) {
    using Json = nlohmann::ordered_json;
    const auto old = [&](const std::string Ipv4Settings::*field) {
        return record.old ? Json((*record.old).*field) : Json();
    };
    const Json line = {{"time", record.time},
                       {"user", record.user},
                       {"host", record.host},
                       {"mac", record.mac},
                       {"old_ip", old(&Ipv4Settings::ip)},
                       {"old_mask", old(&Ipv4Settings::mask)},
                       {"old_gateway", old(&Ipv4Settings::gateway)},
                       {"old_dns", old(&Ipv4Settings::dns)},
                       {"ip", record.wanted.ip},
                       {"mask", record.wanted.mask},
                       {"gateway", record.wanted.gateway},
                       {"dns", record.wanted.dns},
                       {"via", record.via.empty() ? Json() : Json(record.via)},
                       {"result", record.result},
                       {"reason", record.reason}};
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace korvane
