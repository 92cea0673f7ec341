// Markdown inside HTML elements: the text pass on its own, for exact output,
// and whole conversions, where the parser reads the written tags as HTML and
// the content between them with the document.
#include <gtest/gtest.h>

#include <string>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"

namespace {

// The pass's text, or "(unchanged)" when it keeps the input.
std::string pass(const std::string &text) {
    // A null result means the pass kept its input. It is turned into a marker no case expects as
    // real output, so a needless copy of the input would fail the tests of untouched text. The
    // wrapper owns the returned buffer, and the string is copied out before it is released.
    druvo::CString out(druvo_process_html_markdown(text.c_str(), nullptr));
    return out ? std::string(out.get()) : std::string("(unchanged)");
}

// A failed conversion gives an empty string. Looking only for unwanted text would then pass, so
// the tests below pair such checks with one for text that must be there.
std::string convert(const std::string &markdown, int mode = DRUVO_MODE_UNIFIED) {
    const druvo_options options = druvo_options_for_mode(mode);
    druvo::CString html(druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options));
    return html ? std::string(html.get()) : std::string();
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The pass does not convert a block element's content itself. It removes the markdown attribute
// and puts blank lines around the tags, so that the parser later reads the content as ordinary
// Markdown. Span content, and an element that follows other text on its line, is converted on the
// spot.
TEST(HtmlMarkdown, PutsBlockTagsOnLinesOfTheirOwn) {
    // Lines the pass adds must stay in the container they are in. In a quote even the blank ones
    // carry ">", since a bare blank line would end the quote; in the item "- " the content is
    // indented by two columns to stay in the item.
    const struct {
        const char *name;
        std::string text;
        // In the case of indented paragraph text, the new blank line ends the paragraph, and six
        // columns of indentation would then start a code block. The content is therefore written
        // at three columns, while "b" keeps its six because it continues the paragraph of "*a*".
        std::string expected;
    } cases[] = {
        {"block", "<div markdown=\"1\">*a*</div>", "<div>\n\n*a*\n\n</div>"},
        {"other attributes and quoting kept", "<div class=\"x\" markdown='block' id=y>_a_</div>",
         "<div class=\"x\" id=y>\n\n_a_\n\n</div>"},
        {"unquoted value, closing tag as written", "<DIV markdown=1>*a*</div >",
         "<DIV>\n\n*a*\n\n</div >"},
        {"tags alone on their lines; blank lines already there kept",
         "<div markdown=\"1\">\n\n*a*\n</div>\nafter\n", "<div>\n\n*a*\n\n</div>\n\nafter\n"},
        {"nested elements", "<div markdown=\"1\">\n<section markdown=\"1\">\n*a*\n</section>\n\n"
                            "*b*\n</div>",
         "<div>\n\n<section>\n\n*a*\n\n</section>\n\n*b*\n\n</div>"},
        {"a plain element of the same name pairs with its own closing tag",
         "<div markdown=\"1\">\n\n<div>x</div>\n\n*b*\n</div>",
         "<div>\n\n<div>x</div>\n\n*b*\n\n</div>"},
        {"closing tag in a fence is code", "<div markdown=\"1\">\n```\n</div>\n```\n</div>",
         "<div>\n\n```\n</div>\n```\n\n</div>"},
        {"text after the closing tag gets a line of its own", "<div markdown=\"1\">*x*</div> c",
         "<div>\n\n*x*\n\n</div>\n\nc"},
        {"an element after text on its line is read inline", "a <div markdown=\"1\">*x*</div> c",
         "a <div><em>x</em></div> c"},
        {"quote markers on every written line", "> <div markdown=\"1\">*a*</div>\n> b",
         "> <div>\n>\n> *a*\n>\n> </div>\n>\n> b"},
        {"a list item's content column", "- <div markdown=\"1\">*a*</div>\n- b",
         "- <div>\n\n  *a*\n\n  </div>\n\n- b"},
        {"a closing tag at the margin closes inside the item",
         "- a\n  <div markdown=\"1\">\n  x\n</div>\n", "- a\n  <div>\n\n  x\n\n  </div>\n"},
        {"indentation of paragraph text does not make code",
         "p\n      <div markdown=\"1\">*a*\n      b</div>", "p\n      <div>\n\n   *a*\n      b\n\n   </div>"},
        {"an element unknown to the parser as a block gets a blank line before it",
         "Text\n<span markdown=\"1\">*a*</span>", "Text\n\n<span>\n\n*a*\n\n</span>"},
        {"span", "<span markdown=\"span\">*a*</span>", "<span><em>a</em></span>"},
        {"span in a div", "<div markdown=\"span\">x **y**</div>",
         "<div>x <strong>y</strong></div>"},
        {"span of two paragraphs keeps them", "<div markdown=\"span\">a\n\nb</div>",
         "<div><p>a</p>\n<p>b</p>\n</div>"},
        {"text around a span is kept", "a <b markdown=\"span\">*x*</b> c\n\n<i>d</i>",
         "a <b><em>x</em></b> c\n\n<i>d</i>"},
    };
    for (const auto &c : cases) EXPECT_EQ(pass(c.text), c.expected) << c.name;
}

// Each text must come back as no result, not as an equal copy. The unclosed case also shows that
// the pass stops there: the well-formed span after the open div is not converted either.
TEST(HtmlMarkdown, LeavesElementsItDoesNotOwn) {
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"no markdown attribute", "<div>*a*</div>"},
        {"other value", "<div markdown=\"0\">*a*</div>"},
        {"empty content", "<div markdown=\"1\"></div>"},
        {"value too long", "<div markdown=\"" + std::string(64, '1') + "\">*a*</div>"},
        {"inside another attribute's value", "<div title=\"markdown=1\">*a*</div>"},
        {"not an attribute of its own", "<div data-markdown=\"1\">*a*</div>"},
        {"self-closing", "<div markdown=\"1\"/>*a*</div>"},
        {"in fenced code", "```\n<div markdown=\"1\">*a*</div>\n```\n"},
        {"in a code span", "`<div markdown=\"1\">*a*</div>`\n"},
        {"in a comment", "<!-- <div markdown=\"1\">*a*</div> -->\n"},
        {"unclosed, and everything after it",
         "<div markdown=\"1\">*a*\n\n<span markdown=\"1\">*b*</span>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(pass(c.text), "(unchanged)") << c.name;
}

// Span content is converted inside the pass, before the parser sees the document, so link
// definitions that come after the element have to be found by the pass itself.
TEST(HtmlMarkdown, SpanReferencesResolveAgainstTheWholeDocument) {
    // Labels match without regard to case, outer blanks or the kind of whitespace between words: "
    // My\n  REF " finds "[my ref]".
    const struct {
        const char *name;
        std::string text;
        std::string present;
    } cases[] = {
        {"full reference", "<b markdown=\"span\">_x_ and [ref][r]</b>\n\n[r]: /there\n",
         "<b><em>x</em> and <a href=\"/there\">ref</a></b>"},
        {"label compared loosely", "<b markdown=\"span\">[a][ My\n  REF ]</b>\n\n[my ref]: /x\n",
         "<a href=\"/x\">a</a>"},
        {"shortcut and collapsed", "<b markdown=\"span\">[r] [r][]</b>\n\n  [r]: /s \"T\"\n",
         "<a href=\"/s\" title=\"T\">r</a> <a href=\"/s\" title=\"T\">r</a>"},
    };
    for (const auto &c : cases) {
        const std::string out = pass(c.text);
        EXPECT_TRUE(has(out, c.present)) << c.name << "\n" << out;
    }

    // A definition shown in fenced code defines nothing.
    const std::string fenced = pass("<b markdown=\"span\">[a][r]</b>\n\n```\n[r]: /code\n```\n");
    // The unresolved link stays as text, but the element is still processed: its attribute is
    // gone.
    EXPECT_TRUE(has(fenced, "<b>[a][r]</b>")) << fenced;
}

TEST(HtmlMarkdown, DeepNestingConvertsEveryLevelAndLosesNoText) {
    std::string text;
    // All opening tags come first and all closing tags last, so each level must pair with the
    // right one of forty identical closing tags.
    for (int i = 0; i < 40; ++i) text += "<div markdown=\"1\">\n";
    text += "*core*\n";
    for (int i = 0; i < 40; ++i) text += "</div>\n";
    const std::string out = pass(text);
    EXPECT_TRUE(has(out, "\n*core*\n")) << out;
    EXPECT_FALSE(has(out, "markdown=")) << out;
    size_t opened = 0;
    size_t closed = 0;
    // Stepping one past each match keeps the next search from finding it again. "<div" does not
    // occur inside "</div>", so the two counts stay apart.
    for (size_t at = 0; (at = out.find("<div", at)) != std::string::npos; ++at) ++opened;
    for (size_t at = 0; (at = out.find("</div>", at)) != std::string::npos; ++at) ++closed;
    EXPECT_EQ(opened, 40u);
    EXPECT_EQ(closed, 40u);
}

// A block element's content is part of the document in every flavour with
// Markdown inside HTML: the flavour's syntax applies, headings keep their
// own ids, references and footnotes resolve against the document, and
// footnotes join its one list.
TEST(HtmlMarkdownConversion, BlockContentIsPartOfTheDocument) {
    // The link and footnote definitions stand outside the div but are used inside it, so they
    // resolve only if the content is parsed with the rest of the document. One heading and one
    // footnote reference lie after the div for comparison.
    const std::string markdown =
        "<div markdown=\"1\">\n## Alpha\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
        "See [ref][r] and this[^n].\n</div>\n\n## Beta\n\nAfter[^m].\n\n"
        "[r]: /there\n[^n]: inside\n[^m]: outside\n";
    const struct {
        int mode;
        std::string alpha;
        std::string beta;
    } modes[] = {
        {DRUVO_MODE_UNIFIED, "<h2 id=\"alpha\">Alpha</h2>", "<h2 id=\"beta\">Beta</h2>"},
        {DRUVO_MODE_KRAMDOWN, "<h2 id=\"alpha\">Alpha</h2>", "<h2 id=\"beta\">Beta</h2>"},
        {DRUVO_MODE_MULTIMARKDOWN, "<h2 id=\"alpha\">Alpha</h2>", "<h2 id=\"beta\">Beta</h2>"},
    };
    for (const auto &m : modes) {
        const std::string html = convert(markdown, m.mode);
        // The literals are wrapped in std::string because a braced list in a range-for needs
        // elements of one type.
        for (const std::string &part :
             {m.alpha, m.beta, std::string("<div>\n"), std::string("<table>"),
              std::string("<a href=\"/there\">ref</a>")}) {
            EXPECT_TRUE(has(html, part)) << m.mode << ": " << part << "\n" << html;
        }
        EXPECT_FALSE(has(html, "markdown=")) << html;
        const size_t list = html.find("<section class=\"footnotes\"");
        // The checks below search from this position, so a flavour without a footnote list ends
        // the test here.
        ASSERT_NE(list, std::string::npos) << m.mode << "\n" << html;
        // The first and the last match being the same one proves there is a single list.
        EXPECT_EQ(list, html.rfind("<section class=\"footnotes\"")) << html;
        // Notes are listed in order of first reference: the one used in the div comes before the
        // one used after it.
        EXPECT_LT(html.find("inside", list), html.find("outside", list)) << html;
    }
}

TEST(HtmlMarkdownConversion, ParserReadsTheWrittenElementsAsHtml) {
    // The absent text is what a typical failure would leave behind. "<p>b" would mean that blank
    // lines in the code had ended it, "&gt;" that a quote marker had become text, and "<ol start"
    // that the list had split and the second item begun a new one.
    const struct {
        const char *name;
        std::string markdown;
        std::string present;
        std::string absent;
    } cases[] = {
        {"block element", "<div markdown=\"1\">\n# Title\n\n- item\n</div>\n",
         "<div>\n<h1 id=\"title\">Title</h1>\n<ul>\n<li>item</li>", "markdown="},
        {"blank lines in code stay inside the element",
         "<div markdown=\"1\">\n```\na\n\n\nb\n```\n</div>\n\nend\n",
         "<pre><code>a\n\n\nb\n</code></pre>\n</div>", "<p>b"},
        {"an element in a quote stays in it", "> <div markdown=\"1\">*a*</div>\n> b\n",
         "<blockquote>\n<div>\n<p><em>a</em></p>\n</div>\n<p>b</p>\n</blockquote>", "&gt;"},
        {"an element in a list item stays in it, and the list stays one list",
         "1. one\n\n   <div markdown=\"1\">\n   *a*\n   </div>\n\n2. two\n",
         "<li>\n<p>one</p>\n<div>\n<p><em>a</em></p>\n</div>\n</li>", "<ol start"},
        {"an element in a table cell keeps the table", "| a |\n|---|\n| <div markdown=\"1\">*x*</div> |\n",
         "<td><div><em>x</em></div></td>", "<p>"},
        {"sample in a fence is shown as written",
         "```\n<div markdown=\"1\">*a*</div>\n```\n",
         "&lt;div markdown=&quot;1&quot;&gt;*a*&lt;/div&gt;", "<em>"},
    };
    for (const auto &c : cases) {
        const std::string html = convert(c.markdown);
        // A table cell holds inline content only, so its case expects the emphasis directly in the
        // div, with no paragraph around it.
        EXPECT_TRUE(has(html, c.present)) << c.name << "\n" << html;
        EXPECT_FALSE(has(html, c.absent)) << c.name << "\n" << html;
    }
}

}  // namespace
