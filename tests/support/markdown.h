// SPDX-License-Identifier: MIT
#pragma once
// The parts of a Markdown page that tests hold against the programs and the repository: the
// lines of its fenced shell blocks, its inline code and its links.

#include <string>
#include <vector>

namespace korvane::test {

struct MarkdownItem {
    std::string text;
    int line = 0;  // where it starts, from 1
};

// Every command line of the fenced blocks tagged `language`, in order: a line ending in a
// backslash joined with the next by one space, a comment (" # ...", outside quotes) and the
// spaces around dropped, empty lines left out.
std::vector<MarkdownItem> FencedCommandLines(const std::string& markdown, const std::string& language);
// The language of each fenced block, in order ("text" for a block without one).
std::vector<std::string> FenceLanguages(const std::string& markdown);
// Every inline code span outside the fenced blocks, a line break inside it read as a space.
std::vector<MarkdownItem> InlineCode(const std::string& markdown);
// The target of every link and image, "[text](target)", outside code.
std::vector<MarkdownItem> LinkTargets(const std::string& markdown);

}  // namespace korvane::test
