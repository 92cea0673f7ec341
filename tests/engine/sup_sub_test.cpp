// Superscript, subscript and underline from carets and tildes, and the text
// the pass must leave as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blocks/block_extensions.h"
#include "core/c_string.h"

namespace {

std::string pass_output(const std::string &text) {
    druvo::CString result(druvo_process_sup_sub(text.c_str()));
    return result ? std::string(result.get()) : std::string("<NULL>");
}

struct PassCase {
    const char *name;
    std::string text;
    std::string expected;
};

TEST(SupSub, CaretsBecomeSuperscript) {
    const std::vector<PassCase> cases = {
        {"open", "E=mc^2", "E=mc<sup>2</sup>"},
        {"closed", "2^10^ bytes", "2<sup>10</sup> bytes"},
        {"punctuation ends it", "a^b, c^d.", "a<sup>b</sup>, c<sup>d</sup>."},
        {"second caret of a pair", "x^^2", "x^<sup>2</sup>"},
        {"nested list item", "- a\n    - x^2", "- a\n    - x<sup>2</sup>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(SupSub, TildesBecomeSubscriptOrUnderline) {
    const std::vector<PassCase> cases = {
        {"closed after a letter", "H~2~O", "H<sub>2</sub>O"},
        {"closed after a blank", "a ~word~ b", "a <u>word</u> b"},
        {"closed with blanks inside", "the ~quiet one~ here", "the <u>quiet one</u> here"},
        {"closed, not only letters and digits", "x~a-b~", "x<u>a-b</u>"},
        {"closer after a blank is skipped", "a ~b ~c~", "a <u>b ~c</u>"},
        {"closer past a strikethrough pair", "a ~b ~~c~~ d~", "a <u>b ~~c~~ d</u>"},
        {"open", "x~i", "x<sub>i</sub>"},
        {"open, no closer on the line", "a ~b c\nd~", "a <sub>b</sub> c\nd~"},
        {"open, punctuation first", "x~a.b~", "x<sub>a</sub>.b~"},
        {"code span inside an underline", "a ~`b c`~", "a <u>`b c`</u>"},
        {"two on a line", "H~2~O and CO~2~", "H<sub>2</sub>O and CO<sub>2</sub>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(SupSub, LeavesSyntaxAndCodeAlone) {
    const std::vector<PassCase> cases = {
        {"footnote reference", "a[^1] and [^note]", "<NULL>"},
        {"strikethrough", "~~strike~~ and ~~~", "<NULL>"},
        {"arrow and lone markers", "a ~> b, a ~ b, a ^ b, end~", "<NULL>"},
        {"a caret before a closing bracket", "U+005E (^), [^] and {^}", "<NULL>"},
        {"inline math", "$a^b$ and $x~i$", "<NULL>"},
        {"display math over lines", "$$\nx^2\n$$", "<NULL>"},
        {"code span", "`a^b` `x~i~`", "<NULL>"},
        {"fence", "```\nx^2\n```\n~~~\nH~2~O\n~~~\n", "<NULL>"},
        {"indented code", "    x^2\n\tH~2~O", "<NULL>"},
        {"liquid tag", "{% if a^b %}x{% endif %}", "<NULL>"},
        {"html tag", "<span title=\"a^b ~c~\">t</span>", "<NULL>"},
        {"html comment", "<!-- x^2 -->", "<NULL>"},
        {"angle autolink", "<https://a.org/~b/x~y>", "<NULL>"},
        {"link destination", "[cv](https://example.org/~ann/cv.html)", "<NULL>"},
        {"relative destination and title", "[cv](/~ann/cv.html \"t\") [x](/a^b)", "<NULL>"},
        {"reference definition", "[cv]: /~ann/cv.html", "<NULL>"},
        {"bare url", "see https://example.net/~bob/a.html", "<NULL>"},
        {"autolinked url", "[https://example.net/~bob/a.html](https://example.net/~bob/a.html)",
         "<NULL>"},
        {"escaped markers", "\\^2 and H\\~2\\~O", "<NULL>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

// A superscript or subscript word stops where text that must stay whole
// begins, so wrapping it never cuts the code, tag or address in two.
TEST(SupSub, WordsStopBeforeRegionsThatStayWhole) {
    const std::vector<PassCase> cases = {
        {"code span", "x^2`c d`", "x<sup>2</sup>`c d`"},
        {"tag", "x~a<b title=\"q r\">", "x<sub>a</sub><b title=\"q r\">"},
        {"url scheme", "n^2http://a.org/~b", "n<sup>2</sup>http://a.org/~b"},
        {"url right after the marker", "~http://a.org/~b~ y", "<NULL>"},
        {"link destination", "[x^2](/a~b)", "[x<sup>2</sup>](/a~b)"},
        {"unclosed dollar is no math", "$5 and x^2", "$5 and x<sup>2</sup>"},
        {"math ends with its paragraph", "$a\n\nx^2 c$", "$a\n\nx<sup>2</sup> c$"},
        {"code span over two lines", "`a\nx^2` y^2", "`a\nx^2` y<sup>2</sup>"},
        {"text after a tag", "<i>H~2~O</i>", "<i>H<sub>2</sub>O</i>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

// Lines of openers that never close, and destinations that never end, are
// each read a bounded number of times.
TEST(SupSub, UnclosedOpenersStayLinear) {
    std::string openers;
    for (int i = 0; i < 100000; ++i) openers += "~a ";
    const std::string out = pass_output(openers);
    ASSERT_EQ(out.size(), openers.size() + 100000 * 10);
    EXPECT_EQ(out.substr(0, 16), "<sub>a</sub> <su");

    std::string destinations;
    for (int i = 0; i < 100000; ++i) destinations += "](a";
    EXPECT_EQ(pass_output(destinations + " x^2"), destinations + " x<sup>2</sup>");
}

}  // namespace
