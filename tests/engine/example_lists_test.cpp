// Example lists: one numbering for every (@) item of the document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// pass_text() takes ownership of the buffer and frees it. A kept input reads as "<NULL>", so that
// text as an expectation means the pass changed nothing.
std::string pass_output(const std::string &text) {
    return druvo::testing::pass_text(druvo_preprocess_example_lists(text.c_str()));
}

using druvo::testing::PassCase;

// Needs no expected text, since each of these inputs has to be kept.
struct UnchangedCase {
    const char *name;
    const char *text;
};

TEST(ExampleLists, NumberItemsAcrossTheDocument) {
    // One counter runs through the whole text. In the third case the items become 1, 2 and 3
    // although a paragraph stands between them, and the (@) inside that paragraph neither changes
    // nor counts. Blanks or a tab after the marker become one space, so a bare "(@)" turns into
    // "3. ".
    const std::vector<PassCase> cases = {
        {"plain and labelled", "(@) one\n(@good) two\n", "1. one\n2. two\n"},
        {"label characters", "(@a_b-9) x\n", "1. x\n"},
        {"numbering goes on after other text",
         "(@) one\n\nText (@) inline.\n\n  (@x)\ttwo\n(@)\n", "1. one\n\nText (@) inline.\n\n  2. two\n3. \n"},
        {"blanks after the marker dropped", "(@)    spaced", "1. spaced"},
        {"line ends kept", "(@) a\r\n(@) b\r\n", "1. a\r\n2. b\r\n"},
        // A code sample showing the syntax stays, and does not take a number.
        {"fenced code", "```\n(@) sample\n```\n(@) real\n", "```\n(@) sample\n```\n1. real\n"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(ExampleLists, LeaveLinesThatAreNotItems) {
    const std::vector<UnchangedCase> cases = {
        {"no blank after the marker", "(@)one\n"},
        {"other label characters", "(@a.b) x\n"},
        {"not at the line start", "See (@) here\n"},
        {"unclosed", "(@ x\n"},
        {"tilde fence", "~~~\n(@) x\n~~~\n"},
    };
    for (const UnchangedCase &c : cases) EXPECT_EQ(pass_output(c.text), "<NULL>") << c.name;
}

TEST(ExampleLists, RenderAsOrderedListsInQuartoMode) {
    // The paragraph splits the items into two lists. The pass has already written "3." on the last
    // item, which is where start="3" comes from.
    EXPECT_EQ(druvo::testing::convert("(@) one\n(@x) two\n\nText\n\n(@) three\n", DRUVO_MODE_QUARTO),
              "<ol>\n<li>one</li>\n<li>two</li>\n</ol>\n<p>Text</p>\n<ol start=\"3\">\n<li>three</li>\n</ol>\n");
    EXPECT_EQ(druvo::testing::convert("(@) one\n", DRUVO_MODE_UNIFIED), "<p>(@) one</p>\n");
}

}  // namespace
