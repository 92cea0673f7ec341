// Line blocks: runs of "|" lines become line-block markup, only with raw
// HTML let through.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// Raw HTML is allowed by default here because the pass leaves a document alone without it.
std::string pass_output(const std::string &text, bool unsafe = true) {
    return druvo::testing::pass_text(druvo_preprocess_line_blocks(text.c_str(), unsafe));
}

using druvo::testing::PassCase;

// Has no expected text: each of these cases must give "<NULL>".
struct UnchangedCase {
    const char *name;
    const char *text;
};

// One blank after the bar belongs to the marker and the others are content, so three spaces before
// "second line" leave two. Trailing blanks are dropped, and a bar with nothing after it gives an
// empty line element.
TEST(LineBlocks, RunsBecomeLineMarkup) {
    const std::vector<PassCase> cases = {
        {"two lines, leading spaces kept",
         "| first line\n|   second line\n",
         "<div class=\"line-block\">\n<div class=\"line\">first line</div>\n"
         "<div class=\"line\">  second line</div>\n</div>\n"},
        {"indented bar, trailing blanks, empty line, no final line end",
         "  |a \t\n|\n| *b*",
         "<div class=\"line-block\">\n<div class=\"line\">a</div>\n<div class=\"line\"></div>\n"
         "<div class=\"line\">*b*</div>\n</div>\n"},
        // Text right after a run must not join its raw HTML block.
        {"paragraph around the run", "Before\n| x\nAfter\n",
         "Before\n<div class=\"line-block\">\n<div class=\"line\">x</div>\n</div>\n\nAfter\n"},
        {"two runs", "| a\n\n| b\n",
         "<div class=\"line-block\">\n<div class=\"line\">a</div>\n</div>\n\n"
         "<div class=\"line-block\">\n<div class=\"line\">b</div>\n</div>\n"},
        {"fence ends a run", "| a\n```\n| b\n```\n",
         "<div class=\"line-block\">\n<div class=\"line\">a</div>\n</div>\n\n```\n| b\n```\n"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

// A second bar on the line is enough to rule out a line block. A table with one column has no
// second bar, so there it is the delimiter row that gives the table away.
TEST(LineBlocks, LeaveTablesCodeAndSafeDocuments) {
    const std::vector<UnchangedCase> cases = {
        {"table rows", "| a | b |\n|---|---|\n| 1 | 2 |\n"},
        {"second bar", "| a|b\n"},
        {"one-column table", "| Name\n| :--\n| Bob\n"},
        {"bar not first", "a | b\n"},
        {"fenced code", "```\n| a\n```\n"},
    };
    for (const UnchangedCase &c : cases) EXPECT_EQ(pass_output(c.text), "<NULL>") << c.name;
    // The same kind of line is converted in the table above; here the flag alone stops it.
    EXPECT_EQ(pass_output("| a\n", false), "<NULL>");
}

// The div tags are raw HTML to the Markdown parser. The blank line the pass adds after the run
// lets "After" become a paragraph of its own.
TEST(LineBlocks, RenderInQuartoMode) {
    EXPECT_EQ(druvo::testing::convert("| first line\n|   second line\nAfter\n", DRUVO_MODE_QUARTO),
              "<div class=\"line-block\">\n<div class=\"line\">first line</div>\n"
              "<div class=\"line\">  second line</div>\n</div>\n<p>After</p>\n");
    // With raw HTML off, the bar must show as ordinary text and not as escaped div tags.
    druvo_options safe = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    safe.unsafe = false;
    EXPECT_EQ(druvo::testing::convert("| first line\n", safe), "<p>| first line</p>\n");
}

}  // namespace
