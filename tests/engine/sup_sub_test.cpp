// Superscript, subscript and underline from carets and tildes, and the text
// the pass must leave as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

std::string pass_output(const std::string &text) {
    return druvo::testing::pass_text(druvo_process_sup_sub(text.c_str()));
}

using druvo::testing::PassCase;

TEST(SupSub, CaretsBecomeSuperscript) {
    const std::vector<PassCase> cases = {
        {"open", "E=mc^2", "E=mc<sup>2</sup>"},
        {"closed", "2^10^ bytes", "2<sup>10</sup> bytes"},
        {"punctuation ends it", "a^b, c^d.", "a<sup>b</sup>, c<sup>d</sup>."},
        {"after a closing bracket", "(a+b)^2 and f[x]^n", "(a+b)<sup>2</sup> and f[x]<sup>n</sup>"},
        {"inside brackets", "GF(2^m) and O(n^2) and [x~i]", "GF(2<sup>m</sup>) and O(n<sup>2</sup>) and [x<sub>i</sub>]"},
        {"brackets of its own", "x^(n-1) e^[k]", "x<sup>(n-1)</sup> e<sup>[k]</sup>"},
        {"after a letter of another script", "\u00e9^2 \u03b1^n", "\u00e9<sup>2</sup> \u03b1<sup>n</sup>"},
        {"nested list item", "- a\n    - x^2", "- a\n    - x<sup>2</sup>"},
        // Unclosed, only letters and digits are raised; closed, all of it.
        {"open ends before other signs", "from 1 to 2^16-1. n^2+1 and x^y_z",
         "from 1 to 2<sup>16</sup>-1. n<sup>2</sup>+1 and x<sup>y</sup>_z"},
        {"closed keeps other signs", "2^16-1^ and e^-i^", "2<sup>16-1</sup> and e<sup>-i</sup>"},
        {"open with nothing to raise", "a^-1 b^*", "<NULL>"},
        {"letters of another script", "x^\u03b1\u03b2-1", "x<sup>\u03b1\u03b2</sup>-1"},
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
        {"open, punctuation first", "x~a, b~", "x<sub>a</sub>, b~"},
        // Without a base, a tilde before a letter closes nothing.
        {"unflanked closer", "a ~b c~d", "a ~b c<sub>d</sub>"},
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

// Carets and tildes in prose and in commands: a superscript or open
// subscript needs a base, an underline needs its closing tilde flanked, and
// a word running on past punctuation is one token (a version, a decimal).
TEST(SupSub, ProseMarkersStayText) {
    const std::vector<PassCase> cases = {
        {"version range", "\"dep\": \"^3.2.0\"", "<NULL>"},
        {"key", "press ^C to stop", "<NULL>"},
        {"second caret of a pair", "x^^2", "<NULL>"},
        {"caret after an opening bracket", "(^a) [^b c]", "<NULL>"},
        {"about", "about ~5kb", "<NULL>"},
        {"home folder", "cd ~/src", "<NULL>"},
        {"in brackets", "(~180 ms)", "<NULL>"},
        {"user name", "Thanks ~alice", "<NULL>"},
        {"after a curly quote", "\u201c^3\u201d \u201c~4\u201d", "<NULL>"},
        {"no flanked closer", "~3 minutes; run ~/bin (~40 MB)", "<NULL>"},
        {"open, no closer on the line", "a ~b c\nd~", "<NULL>"},
        {"package version", "(11.0.0-2~ubuntu20.04.1) 1ubuntu1~20.04", "<NULL>"},
        {"decimal exponent", "x^2.5 and x~a.b~", "<NULL>"},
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
        // The parser reads no math from "$5" nor up to "$ ", so the backticks
        // between pair as it pairs them.
        {"dollar before a digit", "$5 for `echo $HOME` and `a~b c`", "<NULL>"},
        {"closing dollar after a blank", "$a `b $ c` `x~y z`", "<NULL>"},
        {"math over a backtick", "$a`b$ x~y `c~d`", "$a`b$ x<sub>y</sub> `c~d`"},
        // The autolinker reads a URL to white space, backticks and all.
        // Unquoted text after a destination makes no link: its code span is one.
        {"no title", "[a](b `c) d` `x~y z`", "<NULL>"},
        {"blanks before the parenthesis", "[a](/b~c  ) x~y", "[a](/b~c  ) x<sub>y</sub>"},
        {"url over a backtick", "http://x.org/a`b~c d` x~y", "http://x.org/a`b~c d` x<sub>y</sub>"},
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
    EXPECT_EQ(pass_output(openers + "x~a"), openers + "x<sub>a</sub>");
    std::string based;
    for (int i = 0; i < 100000; ++i) based += "x~a, ";
    const std::string out = pass_output(based);
    ASSERT_EQ(out.size(), based.size() + 100000 * 10);
    EXPECT_EQ(out.substr(0, 17), "x<sub>a</sub>, x<");

    std::string destinations;
    for (int i = 0; i < 100000; ++i) destinations += "](a";
    EXPECT_EQ(pass_output(destinations + " x^2"), destinations + " x<sup>2</sup>");
}

// README lines through the whole conversion: the words stay.
TEST(SupSub, ReadmeLinesKeepTheirWords) {
    const struct {
        const char *markdown;
        const char *html;
    } cases[] = {
        {"\"dep\": \"^3.2.0\"", "<p>\u201cdep\u201d: \u201c^3.2.0\u201d</p>\n"},
        {"press ^C to stop", "<p>press ^C to stop</p>\n"},
        {"about ~5kb, cd ~/src, (~180 ms), Thanks ~alice",
         "<p>about ~5kb, cd ~/src, (~180 ms), Thanks ~alice</p>\n"},
        {"E=mc^2, H~2~O, a ~word~ b", "<p>E=mc<sup>2</sup>, H<sub>2</sub>O, a <u>word</u> b</p>\n"},
        {"Costs $5 per `echo $HOME`; see `~/.ssh/config`",
         "<p>Costs $5 per <code>echo $HOME</code>; see <code>~/.ssh/config</code></p>\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::testing::convert(c.markdown, DRUVO_MODE_UNIFIED), c.html) << c.markdown;
    }
}

}  // namespace
