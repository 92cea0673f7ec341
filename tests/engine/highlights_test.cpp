// Highlights: which double equals signs become <mark> in the text pass, and
// what reaches the page through the whole conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"
#include "passes/inline_extensions.h"

namespace {

// Runs the highlight pass alone, without the parser, so a test sees the pass's own text. The
// tables below expect "<NULL>" where nothing is marked, which tells "no change" apart from an
// empty string.
std::string pass_output(const std::string &text) {
    return druvo::testing::pass_text(druvo_process_highlights(text.c_str()));
}

using druvo::testing::PassCase;

TEST(Highlights, BecomeMarkTags) {
    // In "==a ==b==" the signs at offset 4 follow a blank, so they cannot close the opener at 0.
    // They stay as content and the pair at offset 7 closes. Code spans and fences are stepped over
    // whole, and marking resumes after them.
    const std::vector<PassCase> cases = {
        {"phrase", "Mark ==this phrase== now", "Mark <mark>this phrase</mark> now"},
        {"two on a line", "==a== and ==b==", "<mark>a</mark> and <mark>b</mark>"},
        // Closers that fail the tests are passed over, not taken.
        {"blank before a pair inside", "==a ==b==", "<mark>a ==b</mark>"},
        {"plus before a pair inside", "==a+== b==", "<mark>a+== b</mark>"},
        {"pair inside followed by a plus", "==a==+b==", "<mark>a==+b</mark>"},
        {"code span inside", "==a `==` b==", "<mark>a `==` b</mark>"},
        {"content copied verbatim", "==<b>&==", "<mark><b>&</mark>"},
        {"line ends kept", "==a==\r\n==b==\n", "<mark>a</mark>\r\n<mark>b</mark>\n"},
        {"nested item indented four", "- a\n    - ==x==", "- a\n    - <mark>x</mark>"},
        {"numbered item indented five", "1. a\n     12. ==x==", "1. a\n     12. <mark>x</mark>"},
        {"item indented four at the start is code", "    - ==x==", "<NULL>"},
        {"fence opened on an item's line", "- ```\n  ==a==\n  ```\n\n==b==",
         "- ```\n  ==a==\n  ```\n\n<mark>b</mark>"},
        {"after a fence closes", "```\n==a==\n```\n==b==", "```\n==a==\n```\n<mark>b</mark>"},
        {"after a code span over two lines", "`a\n==b==` ==c==", "`a\n==b==` <mark>c</mark>"},
        {"indented line inside a code span", "`a\n    b` ==c==", "`a\n    b` <mark>c</mark>"},
        {"indented continuation of a paragraph", "a\n    ==b==", "a\n    <mark>b</mark>"},
        {"link text", "[==a==](/x==y==)", "[<mark>a</mark>](/x==y==)"},
    };
    // The row's name is printed on a mismatch, and the loop goes on to the remaining rows.
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(Highlights, LeaveEqualsSignsThatDoNotHugText) {
    // An opener needs text right after it and a closer needs text right before it, both on one
    // line. Each row expects "<NULL>" and not its own input, so handing back an unchanged copy
    // would fail too.
    const std::vector<PassCase> cases = {
        {"comparison", "if x == y then", "<NULL>"},
        {"unclosed", "==a", "<NULL>"},
        {"blank after the opener", "== b==", "<NULL>"},
        {"blank before the closer", "==b ==", "<NULL>"},
        {"critic markup", "{==crit==}", "<NULL>"},
        {"run of three", "===", "<NULL>"},
        // A pair inside a longer run neither opens nor closes.
        {"operators", "compare '==' with '==='", "<NULL>"},
        {"closer after an equals sign", "==a=== b", "<NULL>"},
        // Text the parser reads as written.
        {"link destination", "[Signed](https://example.com/get?id=YWJj==&sig=ZGVm==)", "<NULL>"},
        {"bare url", "https://example.com/get?id=YWJj==&sig=ZGVm== x", "<NULL>"},
        {"angle autolink", "<https://a.org/?a==b&c==d>", "<NULL>"},
        {"tag", "<a title=\"==x==\">", "<NULL>"},
        {"escaped", "\\==a==", "<NULL>"},
        {"setext underline", "Title\n=====\n", "<NULL>"},
        {"plus before the opener", "+==a==", "<NULL>"},
        {"plus after the opener", "==+a==", "<NULL>"},
        {"closer on the next line", "a ==b\nc== d", "<NULL>"},
        {"closer after a lone carriage return", "==a\rb==", "<NULL>"},
        {"code span", "`==x==`", "<NULL>"},
        {"closer hidden in a code span", "==a `b== c`", "<NULL>"},
        {"backtick fence", "```\n==x==\n```\n", "<NULL>"},
        {"tilde fence", "~~~\n==x==\n~~~\n", "<NULL>"},
        {"indented code", "    ==x==\n", "<NULL>"},
        {"tab-indented code", "\t==x==\n", "<NULL>"},
        {"indented dash without a blank", "    -==x==\n", "<NULL>"},
        {"empty", "", "<NULL>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

// The pass works on Markdown source, before parsing, so these cases check that its tags survive
// the parser and that skipped text still renders normally.
TEST(Highlights, RenderThroughTheConversion) {
    EXPECT_EQ(druvo::testing::convert("Mark ==this phrase== now", DRUVO_MODE_UNIFIED),
              "<p>Mark <mark>this phrase</mark> now</p>\n");
    // The content is copied with its asterisks, and the parser then turns them into emphasis
    // inside the mark.
    EXPECT_EQ(druvo::testing::convert("==*em*== x", DRUVO_MODE_UNIFIED),
              "<p><mark><em>em</em></mark> x</p>\n");
    // Four leading spaces make this a code block, where a tag would be shown to the reader as
    // text.
    EXPECT_EQ(druvo::testing::convert("    ==code==\n", DRUVO_MODE_UNIFIED),
              "<pre><code>==code==\n</code></pre>\n");
    // The quotation marks still turn curly, so the equals signs are left alone without switching
    // off the other typography.
    EXPECT_EQ(druvo::testing::convert("compare '==' with '==='", DRUVO_MODE_UNIFIED),
              "<p>compare \u2018==\u2019 with \u2018===\u2019</p>\n");
    // A mark inside the destination would break the URL. The ampersand is escaped for the
    // attribute, while both "==" pairs arrive unchanged.
    EXPECT_EQ(druvo::testing::convert("[Signed](https://example.com/get?id=YWJj==&sig=ZGVm==)",
                                      DRUVO_MODE_UNIFIED),
              "<p><a href=\"https://example.com/get?id=YWJj==&amp;sig=ZGVm==\">Signed</a></p>\n");
}

// The proofreader reads double equals signs itself, so the pass stays off.
TEST(Highlights, StayOffUnderTheProofreader) {
    // Unified mode marks highlights by default, as the test above shows, so the flag set next is
    // what makes the difference.
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.proofreader = true;
    // Looks just for the absence of the mark, so the test does not depend on how the proofreader
    // renders its own markup.
    EXPECT_EQ(druvo::testing::convert("a ==b== c", options).find("<mark>b</mark>"),
              std::string::npos);
}

TEST(Highlights, AndInsertsStayAsWrittenWithRawHtmlOff) {
    // Their tags would be dropped by the parser, and the marks with them.
    EXPECT_EQ(druvo::testing::convert("a ==b== c and ++d++", DRUVO_MODE_GFM),
              "<p>a ==b== c and ++d++</p>\n");
    // The same text in a mode that does mark highlights: turning raw HTML off is enough to keep
    // both notations as typed.
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.unsafe = false;
    EXPECT_EQ(druvo::testing::convert("a ==b== c and ++d++", options),
              "<p>a ==b== c and ++d++</p>\n");
}

// Guards against searching to the end of the text again from each opener. With 200000 openers that
// would be about 20 billion steps, so a regression shows as a very long run and not as a failed
// comparison.
TEST(Highlights, LinesOfUnclosedOpenersStayLinear) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "==a ";
    // Each "==" after the first follows a blank, so none can close and nothing is marked.
    EXPECT_EQ(pass_output(text), "<NULL>");
    // The first opener takes the one closer at the end.
    text += "==z==";
    const std::string out = pass_output(text);
    // "<mark>" and "a ==a " are six characters each, hence 12. The second opener is plain content
    // by now.
    EXPECT_EQ(out.substr(0, 12), "<mark>a ==a ");
    // The 14 characters are "==a ", "==z" and "</mark>". The signs before "z" follow a blank, so
    // the final pair is the closer and one mark spans the whole text.
    EXPECT_EQ(out.substr(out.size() - 14), "==a ==z</mark>");
}

}  // namespace
