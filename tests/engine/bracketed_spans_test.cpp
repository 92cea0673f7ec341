/*
 * Checks how `[text]{attributes}` in Markdown turns into HTML spans, and which texts that look
 * similar have to stay as they are. One helper calls the pass directly and shows its raw output,
 * with a marker where it returns null; the other runs a whole conversion with the option on and
 * shows the final HTML. The direct form can tell a text that was kept from one that was written
 * out again, while the whole conversion shows what the Markdown parser makes of the result. The
 * comparison of reference labels is tested on its own first, and the last test runs very long
 * unclosed input.
 */
#include "passes/source/bracketed_spans.h"

#include <gtest/gtest.h>

#include <string>

#include "base/c_string.h"
#include "engine_test_support.h"

namespace {

std::string unified(const std::string &markdown) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    // Set explicitly, so the results do not depend on what the mode chooses for this option.
    options.bracketed_spans = true;
    return druvo::testing::convert(markdown, options);
}

// The pass's own output, or "<NULL>" when it keeps the text.
std::string pass_output(const std::string &markdown) {
    // The returned std::string is built before `out` goes out of scope, so it does not depend on
    // the pass's buffer.
    druvo::CString out(druvo_preprocess_bracketed_spans(markdown.c_str()));
    return out == nullptr ? "<NULL>" : out.get();
}

TEST(ReferenceLabels, MatchIgnoringCaseAndWhiteSpaceRuns) {
    const struct {
        const char *label;
        // A std::string and not a C string, because one case holds a zero byte: "a\0" with length
        // 2 must not match "a", which a terminated string could not express.
        std::string text;
        bool matches;
    } cases[] = {
        {"foo", "Foo", true},
        {"home page", "  Home \t\n Page ", true},
        {"a  b", "A b", true},
        {"home page", "homepage", false},
        {"home page", "home pages", false},
        {"home page", "home", false},
        {"", "", true},
        {"x", "", false},
        {"a", std::string("a\0", 2), false},
        // Latin-1, Greek and Cyrillic capitals.
        {"\xC3\xBC" "ber \xCE\xB1\xCF\x89 \xD1\x8F\xD1\x91",
         "\xC3\x9C" "BER \xCE\x91\xCE\xA9 \xD0\xAF\xD0\x81", true},
        {"\xC3\xB7", "\xC3\x97", false},
    };
    // White space at the ends is dropped and a run inside counts as one space, so "  Home \t\n
    // Page " matches, but a run cannot vanish, so "homepage" does not. In the last case the second
    // bytes lie 0x20 apart (0xB7 and 0x97), exactly as in the letter pair that opens the row
    // before (0xBC and 0x9C), yet they must differ: folding case by a fixed offset over the whole
    // range would fail here.
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::reference_labels_match(c.label, c.text), c.matches)
            << c.label << " / " << c.text;
        // The same table through the form that takes a pointer and a length, so the text with the
        // zero byte arrives whole here too.
        EXPECT_EQ(reference_label_matches(c.label, c.text.data(), c.text.size()), c.matches)
            << c.label << " / " << c.text;
    }
}

TEST(BracketedSpans, BecomeSpansWithTheirAttributes) {
    // The id and the classes need no space between them: `{#i.c .d}` gives the id "i" and one
    // class attribute "c d". A blank list still makes a span, without attributes, and values are
    // escaped for HTML. Code spans and fenced blocks are stepped over, and a span after them is
    // still found.
    const struct {
        const char *markdown;
        const char *html;
    } cases[] = {
        {"[quiet words]{.hush lang=fr}",
         "<p><span class=\"hush\" lang=\"fr\">quiet words</span></p>\n"},
        {"a [red]{#w .warn} b [x]{ }",
         "<p>a <span id=\"w\" class=\"warn\">red</span> b <span>x</span></p>\n"},
        {"[a]{#i.c .d k='v w' k2=x}",
         "<p><span id=\"i\" class=\"c d\" k=\"v w\" k2=\"x\">a</span></p>\n"},
        {"[two\nlines]{.m} after", "<p><span class=\"m\">two\nlines</span> after</p>\n"},
        {"[t]{title=\"<b>\"}", "<p><span title=\"&lt;b&gt;\">t</span></p>\n"},
        {"`[a]{.b}` [c]{.d}", "<p><code>[a]{.b}</code> <span class=\"d\">c</span></p>\n"},
        {"```\n[a]{.b}\n```\n[c]{.d}", "<pre><code>[a]{.b}\n</code></pre>\n"
                                         "<p><span class=\"d\">c</span></p>\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(unified(c.markdown), c.html) << c.markdown;
    }
}

TEST(BracketedSpans, MarkSpansWhoseTextHoldsMarkdown) {
    // The `markdown="span"` attribute appears just on spans whose text holds markup; "plain" goes
    // without it. It comes first in the tag, ahead of the id and the class.
    EXPECT_EQ(pass_output("[*big*]{#b} [plain]{.p} [_u_]{}"),
              "<span markdown=\"span\" id=\"b\">*big*</span> <span class=\"p\">plain</span> "
              "<span markdown=\"span\">_u_</span>");
    // Inner brackets count as markup, and the outer bracket pairs with its own closing one, not
    // with the first that follows.
    EXPECT_EQ(pass_output("[outer [inner] text]{.n}"),
              "<span markdown=\"span\" class=\"n\">outer [inner] text</span>");
    // Through the whole conversion the text inside is Markdown still.
    const std::string html = unified("[*big*]{#b}");
    EXPECT_NE(html.find("id=\"b\"><em>big</em></span>"), std::string::npos) << html;
}

TEST(BracketedSpans, LeaveTheTextWhereNoSpanIsWhole) {
    // Some definitions stand below the bracket that uses them, so whether a bracket is a span can
    // depend on text much further down.
    const char *texts[] = {
        "plain text with [a link](/x) and {braces}",
        // Reference labels, whatever their case and spacing.
        "[foo]{.c}\n\n[FOO]: /page.html\n",
        "[Home  Page]{.x}\n\n[home page]: /\n",
        "[\xC3\x9C" "ber]{.x}\n\n[\xC3\xBC" "ber]: /u\n",
        // Code, escaped brackets.
        "`[a]{.b}`\n\n```\n[c]{.d}\n```\n",
        "``[a]{.b}``",
        "Indented code:\n\n    x = re.match('[a-z]{0,61}')\n",
        "\\[y]{.z}",
        // A "}" only on a later line, or a bracket closing past a blank line
        // or into a fence: no text is lost.
        "[a]{.b\n}",
        "[note]{ stays\n\npara\n\n} end",
        "[a\n\nb]{.c}",
        "[a\n```\nb]{.c}\n```",
    };
    for (const char *text : texts) {
        // Null is the only accepted answer: an unchanged copy of the text would fail here as well.
        EXPECT_EQ(pass_output(text), "<NULL>") << text;
    }
    EXPECT_EQ(druvo_preprocess_bracketed_spans(nullptr), nullptr);

    // The bracket that the pass leaves alone is then read as a reference, so the same source has
    // to give a link and no span.
    const std::string link = unified("[Home  Page]{.x}\n\n[home page]: /\n");
    EXPECT_NE(link.find("<a href=\"/\""), std::string::npos) << link;
    EXPECT_EQ(link.find("<span"), std::string::npos) << link;
}

// Brackets and braces of prose and of formulas are no span: the brace must
// follow the bracket directly and hold an attribute list, outside math.
TEST(BracketedSpans, ProseAndMathKeepTheirBracketsAndBraces) {
    // One bad item spoils the whole list: in `{.c d}` the valid class does not save the bare word
    // after it. An id without a name, an unclosed quote and a key that starts with a digit are
    // refused likewise.
    const char *texts[] = {
        "The interval [0, 1] {closed} is compact.",
        "[0, 1] {.c}",
        "[0, 1]{closed} [a]{b c} [a]{.c d} [a]{#} [a]{k=\"v} [a]{1=2}",
        "$[a]{.b}$ and $$[c]{.d}$$",
        "$$\n[a]{.b}\n$$\n",
        "\\([a]{.b}\\) \\[[c]{.d}\\]",
        "$x [a]{.b} y$",
    };
    for (const char *text : texts) {
        EXPECT_EQ(pass_output(text), "<NULL>") << text;
    }
    // A price is no math, and math closes within its paragraph.
    EXPECT_EQ(pass_output("$5 or [a]{.b} $6"), "$5 or <span class=\"b\">a</span> $6");
    EXPECT_EQ(pass_output("$x\n\n[a]{.b} $"), "$x\n\n<span class=\"b\">a</span> $");

    EXPECT_EQ(unified("The interval [0, 1] {closed} is compact."),
              "<p>The interval [0, 1] {closed} is compact.</p>\n");
    // The option is on here, so the braces inside the formulas reach the output as typed, while
    // the dollar signs become `\[ \]` and `\( \)`.
    EXPECT_EQ(unified("$$[0, 1]{x}$$ and $[a]{.b}$"),
              "<p><span class=\"math display\">\\[[0, 1]{x}\\]</span> and "
              "<span class=\"math inline\">\\([a]{.b}\\)</span></p>\n");
}

TEST(BracketedSpans, ManyUnclosedBracketsAndBracesFinish) {
    // Only the bracket nearest to the text pairs up, and the other 49,999 stay as text. Scanning
    // to the end of the text from every opening bracket would take about 1.25 billion steps, so a
    // slow search shows up as a test that hardly ends.
    const std::string brackets(50000, '[');
    EXPECT_EQ(pass_output(brackets + "a]{.x}"),
              brackets.substr(1) + "<span class=\"x\">a</span>");

    std::string open_braces;
    // 100,000 characters without a single "}". A search for one that starts afresh at every "{"
    // would read about a billion characters.
    for (int i = 0; i < 20000; ++i) open_braces += "[x]{ ";
    EXPECT_EQ(pass_output(open_braces), "<NULL>");
}

}  // namespace
