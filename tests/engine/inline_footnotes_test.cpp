// Footnotes written in place: the text the pass writes, and the notes they
// give through the whole conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// The pass's output; "<NULL>" when it keeps the text.
std::string pass_output(const std::string &text) {
    return druvo::testing::pass_text(druvo_process_inline_footnotes(text.c_str()));
}

using druvo::testing::PassCase;

TEST(InlineFootnotes, BecomeNumberedReferencesWithDefinitionsAtTheEnd) {
    // Numbers follow the order of the notes, counted over both forms. Two line feeds go before the
    // definitions whatever the text ends with, so a text with its own final line feed shows three.
    // In "x^[a]", 5 characters become 19. Inner brackets are matched in pairs and those in code
    // spans passed over, so neither closes a note early.
    const std::vector<PassCase> cases = {
        {"caret note", "Text^[A note.] more\n", "Text[^fn1] more\n\n\n[^fn1]: A note.\n"},
        // Three times the input would not hold the definition.
        {"output longer than three times the input", "x^[a]", "x[^fn1]\n\n[^fn1]: a\n"},
        {"nested brackets", "a^[b [c] d] e", "a[^fn1] e\n\n[^fn1]: b [c] d\n"},
        {"spaced label", "see [^the inline text]", "see [^fn1]\n\n[^fn1]: the inline text\n"},
        {"numbered in order of both forms", "x^[one] [^two words] y^[three]",
         "x[^fn1] [^fn2] y[^fn3]\n\n[^fn1]: one\n[^fn2]: two words\n[^fn3]: three\n"},
        {"note over two lines of a paragraph", "a^[b\nc] d", "a[^fn1] d\n\n[^fn1]: b\nc\n"},
        {"code span inside a note", "a^[see `]` here]", "a[^fn1]\n\n[^fn1]: see `]` here\n"},
        {"an unclosed note before a closed one", "a^[b ^[c]", "a^[b [^fn1]\n\n[^fn1]: c\n"},
        {"ordinary reference kept beside a note", "a[^ref] b^[c]\n\n[^ref]: r\n",
         "a[^ref] b[^fn1]\n\n[^ref]: r\n\n\n[^fn1]: c\n"},
        {"code around a note", "`^[no]` ^[yes]\n```\n^[no]\n```\n",
         "`^[no]` [^fn1]\n```\n^[no]\n```\n\n\n[^fn1]: yes\n"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(InlineFootnotes, LeaveOtherBracketsAlone) {
    // A caret note may run over a line end but not over a blank line. A bracket label has to close
    // on its own line and hold a blank between words; without one, as in [^label], it is an
    // ordinary reference.
    const std::vector<PassCase> cases = {
        {"ordinary reference", "a[^label] b\n\n[^label]: x\n", "<NULL>"},
        {"code span", "`x^[note]`", "<NULL>"},
        {"tilde fence", "~~~\nx^[note]\n~~~\n", "<NULL>"},
        {"indented code", "Regex:\n\n    /^[a-z]+$/\n", "<NULL>"},
        {"unclosed", "x^[note", "<NULL>"},
        {"note across a blank line", "x^[a\n\nb]", "<NULL>"},
        {"escaped caret", "x\\^[note]", "<NULL>"},
        {"escaped closing bracket", "x^[a\\]", "<NULL>"},
        {"label closing on the next line", "[^a b\nc]", "<NULL>"},
        {"label of blanks only", "[^  ]", "<NULL>"},
        {"no trigger", "plain [link] and x^2", "<NULL>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(InlineFootnotes, RenderAsNotesInUnifiedMode) {
    const std::string html = druvo::testing::convert(
        "Alpha^[first *note*] beta^[second]\n\nsee [^the inline text]\n", DRUVO_MODE_UNIFIED);
    // The HTML puts fn- before the label, so the pass's fn1 becomes fn-fn1. The note's text is
    // still parsed as Markdown after the pass, which gives the em element.
    EXPECT_NE(html.find("<li id=\"fn-fn1\">\n<p>first <em>note</em>"), std::string::npos) << html;
    EXPECT_NE(html.find("<li id=\"fn-fn2\">\n<p>second"), std::string::npos) << html;
    EXPECT_NE(html.find("<li id=\"fn-fn3\">\n<p>the inline text"), std::string::npos) << html;
    EXPECT_NE(html.find("<p>see <sup class=\"footnote-ref\"><a href=\"#fn-fn3\""),
              std::string::npos)
        << html;
}

TEST(InlineFootnotes, LinesOfUnclosedOpenersStayLinear) {
    std::string labels;
    // A search from each opener to the end of this text of 600000 characters would read some 30
    // billion characters in all.
    for (int i = 0; i < 100000; ++i) labels += "[^b c ";
    EXPECT_EQ(pass_output(labels), "<NULL>");
    std::string notes;
    for (int i = 0; i < 100000; ++i) notes += "^[a ";
    // This closes the last opener alone; the 100000 before it stay as text.
    notes += "^[end]";
    const std::string out = pass_output(notes);
    const std::string tail = "^[a [^fn1]\n\n[^fn1]: end\n";
    // With a shorter output the subtraction below would wrap round and substr would throw, so the
    // test has to stop here first.
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

}  // namespace
