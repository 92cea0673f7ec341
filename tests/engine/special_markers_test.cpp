// Page-break, pause and index markers and the lone caret line: the text the
// marker pass writes, and what the markers and carets and tildes become
// through a whole conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/source/page_break.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// The pass answers with a pointer, and pass_text turns that into a string. Input that the pass has
// nothing to replace in reads as "<NULL>" here, not as a copy of the text.
std::string pass_output(const std::string &text) {
    return druvo::testing::pass_text(druvo_process_special_markers(text.c_str()));
}

using druvo::testing::PassCase;

const std::string kBreak(druvo::page_break_element);
// A zero-width space in UTF-8 with a blank line on each side, so the parser sees a paragraph of
// its own between the text before and after a caret line.
const std::string kSeparator = "\n\n\xE2\x80\x8B\n\n";

// A caret line goes as a whole, with its blanks and its line ending, while the line feed before it
// stays: "a\n  ^ \t\r\nb" keeps "a\n" and "b" around the separator. A pause value is written as a
// number, so "007" gives 7 and no digits give 0. The indented item is replaced although it starts
// with four blanks, because under "- a" those blanks nest a list item and do not make code.
TEST(SpecialMarkers, BecomeHtmlAndComments) {
    const std::vector<PassCase> cases = {
        {"pause", "<!--PAUSE:5-->", "<div class=\"autoscroll-pause\" data-pause=\"5\"></div>"},
        {"pause without digits", "<!--PAUSE:-->",
         "<div class=\"autoscroll-pause\" data-pause=\"0\"></div>"},
        {"pause with leading zeros", "<!--PAUSE:007-->",
         "<div class=\"autoscroll-pause\" data-pause=\"7\"></div>"},
        {"two pauses", "<!--PAUSE:1--><!--PAUSE:2-->",
         "<div class=\"autoscroll-pause\" data-pause=\"1\"></div>"
         "<div class=\"autoscroll-pause\" data-pause=\"2\"></div>"},
        {"break comment", "a\n<!--BREAK-->\nb", "a\n" + kBreak + "\nb"},
        {"pagebreak tag in a line", "x {::pagebreak /} y", "x " + kBreak + " y"},
        {"index mid-line", "See {index} here.", "See <!--INDEX--> here."},
        {"index inside a word", "a{index}b", "a<!--INDEX-->b"},
        {"caret line", "a\n^\nb", "a\n" + kSeparator + "b"},
        {"caret line with blanks", "a\n  ^ \t\r\nb", "a\n" + kSeparator + "b"},
        {"caret as the last line", "a\n^", "a\n" + kSeparator},
        {"item nested under an indent", "- a\n    - {index}", "- a\n    - <!--INDEX-->"},
        {"after a code span", "`{index}` {index}", "`{index}` <!--INDEX-->"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

// A pause needs its digits directly followed by "-->", a caret must be alone on its line, and the
// page-break tag needs its closing slash. Code is left out in each form: fences, spans, including
// one that runs over a line end, and lines indented by four blanks or a tab.
TEST(SpecialMarkers, CodeAndNearMissesStay) {
    const std::vector<PassCase> cases = {
        {"fenced", "```\n<!--BREAK-->\n^\n{index}\n```\n", "<NULL>"},
        {"code span", "`<!--PAUSE:3-->` and `{::pagebreak /}`", "<NULL>"},
        {"code span over two lines", "`a\n{index}`", "<NULL>"},
        {"indented code", "    <!--BREAK-->\n\t{index}", "<NULL>"},
        {"pause with other text", "<!--PAUSE:5s-->", "<NULL>"},
        {"unclosed pause", "<!--PAUSE:5", "<NULL>"},
        {"caret in a line", "a ^ b\n^^\n[^1]", "<NULL>"},
        {"other braces", "{indexes} {::pagebreak}", "<NULL>"},
    };
    // The pass must report that nothing changed. Returning an equal copy of the text would fail
    // here.
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

// The markers and the superscript pass through a whole conversion: code
// stays, and addresses keep their tildes in both the link and its text.
TEST(SpecialMarkers, ConvertWithScriptsInUnifiedMode) {
    // The html member is a std::string because the page-break row is built from kBreak: the
    // conversion drops two characters at each end of the element and ends it with one line feed.
    // In the caret row the separator's own paragraph is gone from the result, and only the split
    // between "a" and "b" is left.
    const struct {
        const char *markdown;
        std::string html;
    } cases[] = {
        {"<!--PAUSE:12-->", "<div class=\"autoscroll-pause\" data-pause=\"12\"></div>\n"},
        {"{::pagebreak /}", kBreak.substr(2, kBreak.size() - 4) + "\n"},
        {"See {index} here.", "<p>See <!--INDEX--> here.</p>\n"},
        {"```\n<!--BREAK-->\n```\n", "<pre><code>&lt;!--BREAK--&gt;\n</code></pre>\n"},
        {"10^6^ cells and n^2", "<p>10<sup>6</sup> cells and n<sup>2</sup></p>\n"},
        {"CO~2~ levels and the ~quiet~ one and ~~gone~~",
         "<p>CO<sub>2</sub> levels and the <u>quiet</u> one and <del>gone</del></p>\n"},
        {"`n^2`", "<p><code>n^2</code></p>\n"},
        {"$a^b$ and x^2",
         "<p><span class=\"math inline\">\\(a^b\\)</span> and x<sup>2</sup></p>\n"},
        {"[cv](https://example.org/~ann/cv.html)",
         "<p><a href=\"https://example.org/~ann/cv.html\">cv</a></p>\n"},
        {"see https://example.net/~bob/a.html",
         "<p>see <a href=\"https://example.net/~bob/a.html\">"
         "https://example.net/~bob/a.html</a></p>\n"},
        {"a\n^\nb", "<p>a</p>\n\n<p>b</p>\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::testing::convert(c.markdown, DRUVO_MODE_UNIFIED), c.html) << c.markdown;
    }
}

}  // namespace
