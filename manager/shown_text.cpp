// SPDX-License-Identifier: MIT
#include "manager/shown_text.h"

#include <algorithm>

namespace korvane {
namespace {

// Whether `text` after its leading apostrophes begins as a formula does.
bool FormulaAfterApostrophes(std::string_view text) {
    const std::size_t lead = text.find_first_not_of('\'');
    return lead != std::string_view::npos &&
           kFormulaLeads.find(text[lead]) != std::string_view::npos;
}

}  // namespace

// Control characters from a device must not drive the terminal or break a line: C0, DEL and
// C1 (which some terminals take as escape sequences), the Unicode line and paragraph
// separators, and the bidirectional controls that would reorder what follows them.
std::string Printable(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        std::size_t length = u < 0x80 ? 1 : u < 0xE0 ? 2 : u < 0xF0 ? 3 : 4;
        length = std::min(length, text.size() - i);
        const std::string_view unit(text.data() + i, length);
        const bool c1 = length == 2 && u == 0xC2 && static_cast<unsigned char>(unit[1]) < 0xA0;
        const bool separatorOrBidi =
            length == 3 &&
            (unit == "\u2028" || unit == "\u2029" || (unit >= "\u202A" && unit <= "\u202E") ||
             (unit >= "\u2066" && unit <= "\u2069") || unit == "\u200E" || unit == "\u200F");
        const bool arabicMark = unit == "\u061C";
        if (u < 0x20 || u == 0x7F || c1 || separatorOrBidi || arabicMark) {
            out += '?';
        } else {
            out.append(unit);
        }
        i += length;
    }
    return out;
}

std::string FormulaSafe(std::string_view text) {
    // Apostrophes already in front count too: otherwise a device's own "'=x" would read back
    // as "=x".
    if (!FormulaAfterApostrophes(text)) return std::string(text);
    return "'" + std::string(text);
}

std::string_view FromFormulaSafe(std::string_view cell) {
    if (cell.empty() || cell.front() != '\'' || !FormulaAfterApostrophes(cell)) return cell;
    return cell.substr(1);
}

}  // namespace korvane
