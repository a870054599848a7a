// SPDX-License-Identifier: MIT
// libFuzzer target: apply's plan reader. The first byte chooses the input: the rest as it is, as
// the value of elapsed_ms in a JSON plan's item (numbers of every range, nested values), or as
// the rows under a CSV plan's header. The reader never throws; it gives rows or an error that
// names a line of the text, in one short line. Rows begin on lines of the text in order, with
// texts of at most 64 bytes, and read back the same when written as search --json writes them
// (but for spaces around them) and, when printable, as search --csv writes them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output.h"
#include "manager/plan.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using korvane::PlanRow;
using korvane::fuzz::Require;

std::size_t LinesOf(std::string_view text) {
    std::size_t lines = 1;
    for (const char c : text) lines += c == '\n' ? 1 : 0;
    return lines;
}

// N of a reason "line N: why", or 0.
// The line of a CSV plan, or the item of a JSON one, that an error names; 0 for none.
std::size_t ReasonLine(const std::string& reason) {
    if (reason.rfind("line ", 0) != 0 && reason.rfind("item ", 0) != 0) return 0;
    std::size_t line = 0, at = 5;
    for (; at < reason.size() && at < 16 && reason[at] >= '0' && reason[at] <= '9'; ++at) {
        line = line * 10 + static_cast<std::size_t>(reason[at] - '0');
    }
    return reason.compare(at, 2, ": ") == 0 ? line : 0;
}

std::vector<korvane::FoundDevice> Devices(const std::vector<PlanRow>& rows) {
    std::vector<korvane::FoundDevice> devices;
    for (const PlanRow& r : rows) devices.push_back({r, r.mac, {}});
    return devices;
}

// A JSON plan's texts are read without the spaces and tabs around them; a quoted CSV field
// keeps them.
std::string Trimmed(const std::string& text, bool trim) {
    if (!trim) return text;
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void RequireSameRows(const std::vector<PlanRow>& rows, const std::string& again, bool trimmed,
                     const char* what) {
    const auto read = korvane::ParsePlan(again);
    Require(read.done(), what);
    Require(read->size() == rows.size(), what);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PlanRow& a = rows[i];
        const PlanRow& b = (*read)[i];
        Require(Trimmed(a.mac, trimmed) == b.mac && Trimmed(a.ip, trimmed) == b.ip &&
                    Trimmed(a.mask, trimmed) == b.mask &&
                    Trimmed(a.gateway, trimmed) == b.gateway && Trimmed(a.dns, trimmed) == b.dns,
                what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string text;
    switch (data[0] % 3) {
        case 0:
            text = rest;
            break;
        case 1:
            text =
                "[\n{\"mac\":\"0288ab000001\",\"ip\":\"10.88.0.1\",\"mask\":\"\",\"gateway\":\"\","
                "\"dns\":\"\",\n\"elapsed_ms\":" +
                std::string(rest) + "}\n]\n";
            break;
        default:
            text = "MAC,IP,mask,gateway,dns,elapsed_ms\n" + std::string(rest);
            break;
    }

    const auto plan = korvane::ParsePlan(text);
    const std::size_t lines = LinesOf(text);
    if (!plan) {
        const std::string& reason = plan.reason();
        const std::size_t line = ReasonLine(reason);
        // An item is no larger than a line: a JSON plan has at most as many items as bytes.
        const std::size_t most = reason.rfind("item ", 0) == 0 ? text.size() : lines;
        Require(line >= 1 && line <= most, "an error names a line or an item of the text");
        Require(reason.size() < 400 && reason.find('\n') == std::string::npos,
                "an error is one short line");
        return 0;
    }
    std::size_t previous = 0;
    bool printable = true;
    for (const PlanRow& row : *plan) {
        Require(row.line > previous && row.line <= lines,
                "rows begin on lines of the text, in order");
        previous = row.line;
        for (const std::string* field : {&row.mac, &row.ip, &row.mask, &row.gateway, &row.dns}) {
            Require(field->size() <= korvane::kMostFieldBytes,
                    "no field longer than 64 bytes");
            Require(field->find('\0') == std::string::npos, "no NUL in a field");
            printable = printable && korvane::Printable(*field) == *field &&
                        korvane::FormulaSafe(*field).size() <= korvane::kMostFieldBytes;
        }
    }
    const auto devices = Devices(*plan);
    RequireSameRows(*plan, korvane::cli::RenderDevices(devices, korvane::cli::OutputFormat::Json),
                    true, "the rows read back from search --json's form");
    if (printable) {
        RequireSameRows(*plan,
                        korvane::cli::RenderDevices(devices, korvane::cli::OutputFormat::Csv),
                        false, "the rows read back from search --csv's form");
    }
    return 0;
}
