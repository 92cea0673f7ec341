// Roman-numeral lists: the renumbered items and marker comments of the text
// pass, the list styles of the HTML pass, and both through a conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// Expected texts put this in front of a list's first item: the comment, then one blank line. The
// HTML pass test spells the comments out instead, since there the whitespace after them varies.
const std::string kLower = "<!-- druvo-alpha-list-lower-roman -->\n\n";
// Capital numerals get their own marker, so a change of case closes a list: after "iii) c", the
// line "I) d" gets this marker and starts again at 1.
const std::string kUpper = "<!-- druvo-alpha-list-upper-roman -->\n\n";

std::string text_pass(const std::string &text) {
    // An input that the pass leaves alone is expected as "<NULL>", which tells "nothing to do"
    // apart from a rewritten copy with the same text.
    return druvo::testing::pass_text(druvo_preprocess_roman_lists(text.c_str()));
}

std::string html_pass(const std::string &html) {
    return druvo::testing::pass_text(druvo_postprocess_roman_lists_html(html.c_str()));
}

using druvo::testing::PassCase;

// There is no field for an expected text, because all these inputs must give the same "<NULL>".
struct UnchangedCase {
    const char *name;
    const char *text;
};

// An item joins the open list when its value is the last one plus one, with the same case and
// indent: "v" (5) follows "iv" (4), but "ix" (9) is not 6 and so gets a new marker. For a nested
// list the indent appears twice, before the comment and again before the item, because the blank
// line of the marker comes between them.
TEST(RomanLists, ItemsAreRenumberedUnderAMarker) {
    const std::vector<PassCase> cases = {
        {"one list, then a new one for the other case", "i) a\nii) b\niii) c\nI) d\n",
         kLower + "1. a\n2. b\n3. c\n" + kUpper + "1. d\n"},
        {"subtractive numerals count on", "iv) a\nv) b\nix) c\n",
         kLower + "4. a\n5. b\n" + kLower + "9. c\n"},
        {"numbering that skips restarts", "i) a\niii) b\n", kLower + "1. a\n" + kLower + "3. b\n"},
        {"one blank line and indented text keep it open", "i) a\n\n   more\nii) b\n",
         kLower + "1. a\n\n   more\n2. b\n"},
        {"two blank lines close it", "i) a\n\n\nii) b\n", kLower + "1. a\n\n\n" + kLower + "2. b\n"},
        {"unindented text closes it", "i) a\ntext\nii) b\n", kLower + "1. a\ntext\n" + kLower + "2. b\n"},
        {"a new indent starts a list", "i) a\n  i) b\n  ii) c\n",
         kLower + "1. a\n  " + kLower + "  1. b\n  2. c\n"},
        {"blanks after the marker, line end", " XL)\t  x\r\n XLI)", " " + kUpper + " 40. x\r\n 41. "},
        {"fenced code stays", "```\ni) a\n```\ni) b\n", "```\ni) a\n```\n" + kLower + "1. b\n"},
        {"a first item interrupts a paragraph", "Steps:\ni) a\nii) b\n",
         "Steps:\n" + kLower + "1. a\n2. b\n"},
        // A list keeps the numeral it starts at: its number shows that numeral.
        {"a list starting at iv", "Steps:\n\niv) a\nv) b\n", "Steps:\n\n" + kLower + "4. a\n5. b\n"},
        {"nested, starting at iii", "i) a\n   iii) b\n",
         kLower + "1. a\n   " + kLower + "   3. b\n"},
    };
    // EXPECT_EQ lets the later rows run after a failure, and the name tells which row failed.
    for (const PassCase &c : cases) EXPECT_EQ(text_pass(c.text), c.expected) << c.name;
}

// The paragraph rule depends on the line above: "iv) a" right under "Steps:" stays text, while the
// test before this one has a blank line between them and gets a list from 4. In the indented row,
// the content of "1. x" starts at column 3, so eight blanks leave five, enough for code. The last
// check has a million M's of 1000 each, 1,000,000,000, and CommonMark allows nine digits at most.
TEST(RomanLists, LeaveLinesThatAreNotItems) {
    const std::vector<UnchangedCase> cases = {
        // Only a list starting at one interrupts a paragraph: here "ii)" is
        // where a sentence wrapped.
        {"a later numeral in a paragraph",
         "Open a PR with: i) a request to be added,\nii) the motivation, and iii) agreement.\n"},
        {"a list starting at iv under a paragraph line", "Steps:\niv) a\nv) b\n"},
        {"mixed case", "iI) a\n"},
        {"indented code, in a list item too", "    i) a\n    ii) b\n\n1. x\n\n        i) c\n"},
        {"no blank after", "i)a\n"},
        {"a dot, not a parenthesis", "i. a\n"},
        {"other letters", "ab) a\n"},
        {"text before", "see i) a\n"},
    };
    for (const UnchangedCase &c : cases) EXPECT_EQ(text_pass(c.text), "<NULL>") << c.name;
    // Its list would start at a number of ten digits, which is no marker.
    EXPECT_EQ(text_pass(std::string(1000000, 'M') + ") a\n"), "<NULL>");
}

// The marker goes away together with the whitespace after it, whether or not a list follows. The
// style is added behind the attributes already there, and a list that has a style keeps it.
// Several inputs stop after the opening tag, so the pass must not need a closing one.
TEST(RomanLists, HtmlPassStylesTheFollowingList) {
    const std::vector<PassCase> cases = {
        {"lower", "<!-- druvo-alpha-list-lower-roman -->\n<ol>\n<li>a</li>\n</ol>\n",
         "<ol style=\"list-style-type: lower-roman\">\n<li>a</li>\n</ol>\n"},
        {"upper, list with a start", "<!-- druvo-alpha-list-upper-roman -->\n\n <ol start=\"2\">",
         "<ol start=\"2\" style=\"list-style-type: upper-roman\">"},
        {"own style kept", "<!-- druvo-alpha-list-lower-roman --><ol style=\"x\">", "<ol style=\"x\">"},
        {"no list after it", "<!-- druvo-alpha-list-lower-roman -->\n<p>x</p>", "<p>x</p>"},
        {"other tag starting with ol", "<!-- druvo-alpha-list-upper-roman --><olx>", "<olx>"},
        {"both", "<!-- druvo-alpha-list-upper-roman --><ol></ol><!-- druvo-alpha-list-lower-roman --><ol>",
         "<ol style=\"list-style-type: upper-roman\"></ol><ol style=\"list-style-type: lower-roman\">"},
        {"alphabetic markers are another pass's", "<!-- druvo-alpha-list-lower -->\n<ol>", "<NULL>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(html_pass(c.text), c.expected) << c.name;
}

TEST(RomanLists, RenderInQuartoMode) {
    // Renumbered, the items read 1, 2, 1, 2. Markdown ignores the later numbers of a list, so
    // without the comment between them the four items would become one list. The comment ends the
    // first list and then becomes the style of the second.
    EXPECT_EQ(druvo::testing::convert("I) one\nII) two\n\ni) a\nii) b\n", DRUVO_MODE_QUARTO),
              "<ol style=\"list-style-type: upper-roman\">\n<li>one</li>\n<li>two</li>\n</ol>\n"
              "<ol style=\"list-style-type: lower-roman\">\n<li>a</li>\n<li>b</li>\n</ol>\n");
    // In this mode the text pass must not apply: "i)" is no list marker in plain Markdown, so the
    // line stays a paragraph.
    EXPECT_EQ(druvo::testing::convert("i) a\n", DRUVO_MODE_UNIFIED), "<p>i) a</p>\n");
    // A list starting at iv shows "iv".
    EXPECT_EQ(druvo::testing::convert("Steps:\n\niv) four\nv) five\n", DRUVO_MODE_QUARTO),
              "<p>Steps:</p>\n<ol start=\"4\" style=\"list-style-type: lower-roman\">\n"
              "<li>four</li>\n<li>five</li>\n</ol>\n");
}

}  // namespace
