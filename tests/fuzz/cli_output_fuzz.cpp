// SPDX-License-Identifier: MIT
// libFuzzer target: korvanectl's listing of hostile device texts. The input is cut into 112-byte
// datagrams, each made a valid SearchReply. In every format the output is valid UTF-8 and holds
// no control character but the line feeds; the table and the CSV have one line per device
// after the heading, each CSV line six fields (the five texts and elapsed_ms), none beginning as
// a spreadsheet's formula does, and apply reads the CSV back as the texts shown; the JSON parses
// back to one object per device with its texts intact.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "cli/output.h"
#include "manager/plan.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/rendered_replies.h"

namespace {

using korvane::DiscoveryPacket;
using korvane::cli::OutputFormat;
using korvane::fuzz::Require;

constexpr std::size_t kMostReplies = 4;

// Valid UTF-8 with no C0 but LF, no DEL, no C1, no line or paragraph separator and no
// bidirectional control.
bool Terminal(std::string_view out) {
    for (std::size_t i = 0; i < out.size();) {
        const auto lead = static_cast<unsigned char>(out[i]);
        const std::size_t length = lead < 0x80                   ? 1
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xF0 && lead < 0xF5 ? 4
                                                                 : 0;
        if (length == 0 || i + length > out.size()) return false;
        std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(out[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return false;
        if ((c < 0x20 && c != '\n') || (c >= 0x7F && c < 0xA0)) return false;
        if (c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F || c == 0x061C) {
            return false;
        }
        i += length;
    }
    return true;
}

std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    while (begin < out.size()) {
        const std::size_t end = out.find('\n', begin);
        Require(end != std::string::npos, "every line ends with a line feed");
        lines.push_back(out.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// Fields of one CSV line as RFC 4180 reads them, into `cells`; -1 when the quoting is broken.
int CsvFields(const std::string& line, std::vector<std::string>& cells) {
    cells.assign(1, "");
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                ++i;
                cells.back() += c;
            } else if (c == '"') {
                quoted = false;
                if (i + 1 < line.size() && line[i + 1] != ',') return -1;
            } else {
                cells.back() += c;
            }
        } else if (c == '"') {
            if (i > 0 && line[i - 1] != ',') return -1;
            quoted = true;
        } else if (c == ',') {
            cells.emplace_back();
        } else {
            cells.back() += c;
        }
    }
    return quoted ? -1 : static_cast<int>(cells.size());
}

std::string Shown(const DiscoveryPacket& packet, korvane::TextField field) {
    return korvane::Utf16ToUtf8(korvane::Utf8ToUtf16(packet.Text(field)));
}

// apply reads search --csv as the texts the table shows, or refuses a text too long for a plan.
void CheckPlanReadsBack(const std::string& csv, const std::vector<DiscoveryPacket>& listed) {
    const auto plan = korvane::ParsePlan(csv);
    if (!plan) {
        bool overlong = false;
        for (const DiscoveryPacket& packet : listed) {
            for (const korvane::TextField field :
                 {korvane::kMacField, korvane::kIpField, korvane::kMaskField,
                  korvane::kGatewayField, korvane::kDnsField}) {
                const std::string cell =
                    korvane::FormulaSafe(korvane::Printable(Shown(packet, field)));
                overlong = overlong || cell.size() > korvane::kMostFieldBytes;
            }
        }
        Require(overlong && plan.reason().find("a field longer than") != std::string::npos,
                "only a text too long for a plan keeps search --csv from being one");
        return;
    }
    Require(plan->size() == listed.size(), "a plan row per device");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto shown = [&](korvane::TextField field) {
            return korvane::Printable(Shown(listed[i], field));
        };
        const korvane::PlanRow& row = (*plan)[i];
        Require(row.mac == shown(korvane::kMacField) && row.ip == shown(korvane::kIpField) &&
                    row.mask == shown(korvane::kMaskField) &&
                    row.gateway == shown(korvane::kGatewayField) &&
                    row.dns == shown(korvane::kDnsField),
                "a plan row holds the texts the table shows");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<DiscoveryPacket> replies;
    std::vector<std::string> macs;
    std::vector<DiscoveryPacket> listed;  // the first reply of each MAC text
    for (std::size_t at = 0; at < size && replies.size() < kMostReplies;
         at += korvane::kPacketSize) {
        DiscoveryPacket packet = DiscoveryPacket::Preset();
        std::memcpy(packet.bytes.data(), data + at, std::min(korvane::kPacketSize, size - at));
        std::memcpy(packet.bytes.data(), "KVNP", 5);
        packet.SetCommand(static_cast<std::int32_t>(korvane::Command::SearchReply));
        replies.push_back(packet);
        const std::string mac = Shown(packet, korvane::kMacField);
        if (std::find(macs.begin(), macs.end(), mac) == macs.end()) {
            macs.push_back(mac);
            listed.push_back(packet);
        }
    }

    for (const OutputFormat format : {OutputFormat::Table, OutputFormat::Csv}) {
        const std::string out = korvane::test::RenderReplies(replies, format);
        Require(Terminal(out), "nothing reaches the terminal that could drive it");
        const auto lines = Lines(out);
        if (format == OutputFormat::Csv) {
            Require(lines.size() == macs.size() + 1, "one line per device after the heading");
        } else {
            // A row's cells that do not fit a screen go on below it, indented; a row whose MAC
            // is empty begins with blanks too.
            const auto unindented = static_cast<std::size_t>(
                std::count_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.rfind(' ', 0) != 0; }));
            Require(lines.size() >= macs.size() + 1 && unindented <= macs.size() + 1,
                    "a line or more per device after the heading, never more rows");
        }
        if (format == OutputFormat::Csv) {
            std::vector<std::string> cells;
            for (const std::string& line : lines) {
                Require(CsvFields(line, cells) == 6, "six CSV fields per line");
                for (const std::string& cell : cells) {
                    Require(cell.empty() ||
                                korvane::kFormulaLeads.find(cell[0]) == std::string::npos,
                            "no CSV cell begins as a formula");
                }
            }
            CheckPlanReadsBack(out, listed);
        }
    }
    const std::string json = korvane::test::RenderReplies(replies, OutputFormat::Json);
    Require(Terminal(json), "JSON reaches the terminal escaped");
    const auto parsed = nlohmann::json::parse(json);
    Require(parsed.is_array() && parsed.size() == macs.size(), "one JSON object per device");
    for (std::size_t i = 0; i < macs.size(); ++i) {
        Require(parsed[i].at("mac").get<std::string>() == macs[i], "JSON keeps the text");
    }
    return 0;
}
