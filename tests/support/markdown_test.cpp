// SPDX-License-Identifier: MIT
// The README's code as the docs and lab tests read it.
#include "tests/support/markdown.h"

#include <gtest/gtest.h>

namespace {

using korvane::test::MarkdownItem;

std::vector<std::string> Texts(const std::vector<MarkdownItem>& items) {
    std::vector<std::string> texts;
    for (const auto& item : items) texts.push_back(std::to_string(item.line) + ":" + item.text);
    return texts;
}

const std::string kPage =
    "# Title `korvanectl not code` in a heading\n"  // 1
    "\n"
    "```sh\n"                                           // 3
    "korvanectl search     # a table\n"
    "korvanectl set-address --mac 0288ab000002 \\\n"  // 5
    "    --ip 10.88.7.2/16\n"
    "\n"
    "jq -r '[.a] | @tsv' # no '#' in quotes: 'x #y'\n"
    "echo \"a # b\" x#y\n"                           // 9
    "korvanectl plan --only 192.168.1.108 \\\n"
    "    | korvanectl apply -\n"                      // 11
    "```\n"
    "\n"
    "```\n"                                             // 14
    "MAC  IP\n"
    "```\n"
    "A `span` and one that `runs over\n"               // 17
    "   two lines`; [a link](docs/relay.md#rules) and `[not](a-link)`,\n"
    "![a picture](docs/x.png).\n"                      // 19
    "```powershell\n"
    "korvanectl.exe search\n"                          // 21
    "```\n";

TEST(Markdown, ReadsTheCommandLinesOfOneLanguagesBlocks) {
    EXPECT_EQ(Texts(korvane::test::FencedCommandLines(kPage, "sh")),
              (std::vector<std::string>{
                  "4:korvanectl search",
                  "5:korvanectl set-address --mac 0288ab000002 --ip 10.88.7.2/16",
                  "8:jq -r '[.a] | @tsv'",
                  "9:echo \"a # b\" x#y",
                  "10:korvanectl plan --only 192.168.1.108 | korvanectl apply -",
              }));
    EXPECT_EQ(Texts(korvane::test::FencedCommandLines(kPage, "text")),
              (std::vector<std::string>{"15:MAC  IP"}));
    EXPECT_EQ(korvane::test::FenceLanguages(kPage),
              (std::vector<std::string>{"sh", "text", "powershell"}));
}

TEST(Markdown, ReadsInlineCodeAndLinksOutsideTheBlocks) {
    EXPECT_EQ(Texts(korvane::test::InlineCode(kPage)),
              (std::vector<std::string>{"1:korvanectl not code", "17:span",
                                        "17:runs over two lines", "18:[not](a-link)"}));
    EXPECT_EQ(Texts(korvane::test::LinkTargets(kPage)),
              (std::vector<std::string>{"18:docs/relay.md#rules", "19:docs/x.png"}));
}

}  // namespace
