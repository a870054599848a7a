// SPDX-License-Identifier: MIT
#include "tests/support/markdown.h"

#include <sstream>

namespace korvane::test {
namespace {

struct Line {
    std::string text;
    int number = 0;
    std::string fence;  // the block's language while inside one; "" outside
    bool fenceMark = false;
};

std::vector<Line> Lines(const std::string& markdown) {
    std::vector<Line> lines;
    std::istringstream in(markdown);
    bool inside = false;
    std::string language;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        Line line{text, ++number, "", false};
        const std::size_t start = text.find_first_not_of(' ');
        if (start != std::string::npos && text.compare(start, 3, "```") == 0) {
            line.fenceMark = true;
            inside = !inside;
            language = inside ? text.substr(start + 3) : "";
            if (inside && language.empty()) language = "text";
        } else if (inside) {
            line.fence = language;
        }
        lines.push_back(line);
    }
    return lines;
}

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Runs of spaces as one, none at either end.
std::string Squeezed(const std::string& text) {
    std::string squeezed;
    for (const char c : Trimmed(text)) {
        if (c != ' ' || squeezed.back() != ' ') squeezed += c;
    }
    return squeezed;
}

// The line up to a shell comment: a '#' that starts a word, outside quotes.
std::string WithoutComment(const std::string& text) {
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
            return text.substr(0, i);
        }
    }
    return text;
}

// The text outside fenced blocks, the blocks' lines left empty so that lines keep their numbers.
std::vector<Line> Prose(const std::string& markdown) {
    std::vector<Line> lines = Lines(markdown);
    for (Line& line : lines) {
        if (line.fenceMark || !line.fence.empty()) line.text.clear();
    }
    return lines;
}

}  // namespace

std::vector<MarkdownItem> FencedCommandLines(const std::string& markdown,
                                             const std::string& language) {
    std::vector<MarkdownItem> commands;
    std::string joined;
    int first = 0;
    for (const Line& line : Lines(markdown)) {
        if (line.fence != language) continue;
        std::string text = Trimmed(WithoutComment(line.text));
        const bool continued = !text.empty() && text.back() == '\\';
        if (continued) text = Trimmed(text.substr(0, text.size() - 1));
        if (joined.empty()) first = line.number;
        if (!text.empty()) joined += (joined.empty() ? "" : " ") + text;
        if (continued) continue;
        if (!joined.empty()) commands.push_back({joined, first});
        joined.clear();
    }
    if (!joined.empty()) commands.push_back({joined, first});
    return commands;
}

std::vector<std::string> FenceLanguages(const std::string& markdown) {
    std::vector<std::string> languages;
    bool inside = false;
    for (const Line& line : Lines(markdown)) {
        if (!line.fenceMark) continue;
        inside = !inside;
        if (inside) {
            const std::string language = Trimmed(line.text).substr(3);
            languages.push_back(language.empty() ? "text" : language);
        }
    }
    return languages;
}

std::vector<MarkdownItem> InlineCode(const std::string& markdown) {
    std::vector<MarkdownItem> spans;
    std::string span;
    int start = 0;
    bool open = false;
    for (const Line& line : Prose(markdown)) {
        for (const char c : line.text) {
            if (c == '`') {
                if (open) spans.push_back({Squeezed(span), start});
                open = !open;
                span.clear();
                start = line.number;
            } else if (open) {
                span += c;
            }
        }
        if (open) span += ' ';
        // A paragraph ends an unclosed span.
        if (Trimmed(line.text).empty()) open = false;
    }
    return spans;
}

std::vector<MarkdownItem> LinkTargets(const std::string& markdown) {
    std::vector<MarkdownItem> targets;
    bool code = false;
    for (const Line& line : Prose(markdown)) {
        const std::string& text = line.text;
        // A paragraph ends an unclosed span.
        if (Trimmed(text).empty()) code = false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '`') code = !code;
            if (code || text.compare(i, 2, "](") != 0) continue;
            const std::size_t end = text.find(')', i + 2);
            if (end == std::string::npos) continue;
            targets.push_back({text.substr(i + 2, end - i - 2), line.number});
        }
    }
    return targets;
}

}  // namespace korvane::test
