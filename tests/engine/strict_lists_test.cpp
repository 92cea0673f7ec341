// Strict list spacing: a blank line goes in before an item that directly
// follows paragraph text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

std::string pass_output(const std::string &text) {
    return druvo::testing::pass_text(druvo_preprocess_quarto_strict_lists(text.c_str()));
}

using druvo::testing::PassCase;

// Has no expected text, since each of these cases must give "<NULL>".
struct UnchangedCase {
    const char *name;
    const char *text;
};

// Only the first item of a run gets the blank line: in "Text\n- a\n- b" nothing goes between the
// two items. A marker that ends its line, such as "ii)", is an item too, and the closing line of a
// fence counts as text before one.
TEST(StrictLists, BlankLineBeforeAnItemUnderText) {
    const std::vector<PassCase> cases = {
        {"bullet", "Text\n- a\n- b\n", "Text\n\n- a\n- b\n"},
        {"star and plus", "Text\n* a\n\nMore\n+ b\n", "Text\n\n* a\n\nMore\n\n+ b\n"},
        {"numbered, any start", "Text\n2. a\n3.\n", "Text\n\n2. a\n3.\n"},
        {"example and roman", "Text\n(@) a\nNext\n  i) b\nLast\nii)\n",
         "Text\n\n(@) a\nNext\n\n  i) b\nLast\n\nii)\n"},
        {"item after a fence", "```\nx\n```\n- a\n", "```\nx\n```\n\n- a\n"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

// A list marker needs a blank or the line end after it, so "-a" and "2.5 km" are text. Of the
// roman numerals, "iii)" is not taken, unlike "i)" and "ii)" above.
TEST(StrictLists, LeaveTextThatNeedsNoBlankLine) {
    const std::vector<UnchangedCase> cases = {
        {"after a blank line", "Text\n\n- a\n"},
        {"items in a row", "- a\n- b\n  - c\n"},
        {"no blank after the marker", "Text\n-a\n*b*\n+1\n2.5 km\n"},
        {"thematic break and setext underline", "Text\n---\n"},
        {"in fenced code", "```\nText\n- a\n```\n"},
        {"other roman numerals", "Text\niii) c\n"},
    };
    for (const UnchangedCase &c : cases) EXPECT_EQ(pass_output(c.text), "<NULL>") << c.name;
}

// The item starts at 2 because a numbered list may interrupt a paragraph in CommonMark only when
// it starts at 1. "1. a" would become a list without the option and prove nothing.
TEST(StrictLists, ListUnderAParagraphRendersWhenEnabled) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    EXPECT_EQ(druvo::testing::convert("Text\n2. a\n", options), "<p>Text\n2. a</p>\n");
    options.quarto_strict_lists = true;
    EXPECT_EQ(druvo::testing::convert("Text\n2. a\n", options),
              "<p>Text</p>\n<ol start=\"2\">\n<li>a</li>\n</ol>\n");
}

}  // namespace
