// Markdown inside HTML elements: the text pass on its own, for exact output,
// and whole conversions, where the parser must read the written elements as
// HTML.
#include <gtest/gtest.h>

#include <string>

#include "blocks/block_extensions.h"
#include "core/c_string.h"
#include "druvo.h"

namespace {

// The pass's text, or "(unchanged)" when it keeps the input.
std::string pass(const std::string &text) {
    druvo::CString out(druvo_process_html_markdown(text.c_str(), nullptr));
    return out ? std::string(out.get()) : std::string("(unchanged)");
}

std::string convert(const std::string &markdown) {
    const druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    druvo::CString html(druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options));
    return html ? std::string(html.get()) : std::string();
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST(HtmlMarkdown, ConvertsMarkedElements) {
    const struct {
        const char *name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"block", "<div markdown=\"1\">*a*</div>", "<div><p><em>a</em></p>\n</div>"},
        {"span", "<span markdown=\"span\">*a*</span>", "<span><em>a</em></span>"},
        {"span in a div", "<div markdown=\"span\">x **y**</div>",
         "<div>x <strong>y</strong></div>"},
        {"span of two paragraphs keeps them", "<div markdown=\"span\">a\n\nb</div>",
         "<div><p>a</p>\n<p>b</p>\n</div>"},
        {"other attributes and quoting kept", "<div class=\"x\" markdown='block' id=y>_a_</div>",
         "<div class=\"x\" id=y><p><em>a</em></p>\n</div>"},
        {"unquoted value, closing tag in another case", "<DIV markdown=1>*a*</div >",
         "<DIV><p><em>a</em></p>\n</DIV>"},
        {"nested elements inside out",
         "<div markdown=\"1\">\n<section markdown=\"1\">\n*a*\n</section>\n\n*b*\n</div>",
         "<div><section><p><em>a</em></p>\n</section>\n<p><em>b</em></p>\n</div>"},
        {"a plain element of the same name nests",
         "<div markdown=\"1\">\n\n<div>x</div>\n\n*b*\n</div>",
         "<div><div>x</div>\n<p><em>b</em></p>\n</div>"},
        {"closing tag in a fence is code",
         "<div markdown=\"1\">\n```\n</div>\n```\n</div>",
         "<div><pre><code>&lt;/div&gt;\n</code></pre>\n</div>"},
        {"text around is kept", "a <b markdown=\"span\">*x*</b> c\n\n<i>d</i>",
         "a <b><em>x</em></b> c\n\n<i>d</i>"},
    };
    for (const auto &c : cases) EXPECT_EQ(pass(c.text), c.expected) << c.name;
}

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

TEST(HtmlMarkdown, ReferencesResolveAgainstTheWholeDocument) {
    const struct {
        const char *name;
        std::string text;
        std::string present;
    } cases[] = {
        {"full reference", "<aside markdown=\"block\">_x_ and [ref][r]</aside>\n\n[r]: /there\n",
         "<aside><p><em>x</em> and <a href=\"/there\">ref</a></p>\n</aside>"},
        {"label compared loosely", "<div markdown=\"1\">[a][ My\n  REF ]</div>\n\n[my ref]: /x\n",
         "<a href=\"/x\">a</a>"},
        {"shortcut and collapsed", "<div markdown=\"1\">[r] [r][]</div>\n\n  [r]: /s \"T\"\n",
         "<a href=\"/s\" title=\"T\">r</a> <a href=\"/s\" title=\"T\">r</a>"},
        {"own definition wins over the document's",
         "<div markdown=\"1\">[a][r]\n\n[r]: /inside\n</div>\n\n[r]: /outside\n",
         "<a href=\"/inside\">a</a>"},
        {"footnote with its indented lines",
         "<div markdown=\"1\">a[^n]</div>\n\n[^n]: note\n\n    more\nafter\n",
         "<p>note</p>\n<p>more"},
    };
    for (const auto &c : cases) {
        const std::string out = pass(c.text);
        EXPECT_TRUE(has(out, c.present)) << c.name << "\n" << out;
    }

    // A definition shown in fenced code defines nothing.
    const std::string fenced = pass("<div markdown=\"1\">[a][r]</div>\n\n```\n[r]: /code\n```\n");
    EXPECT_TRUE(has(fenced, "<div><p>[a][r]</p>")) << fenced;
    // The footnote's block stops at the first line that is not indented.
    EXPECT_FALSE(has(pass("<div markdown=\"1\">a[^n]</div>\n\n[^n]: note\nafter\n"),
                     "after</p>"));
}

TEST(HtmlMarkdown, InnerParseHasNoSyntaxExtensions) {
    const std::string out =
        pass("<div markdown=\"1\">\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~s~~ www.x.org\n</div>");
    EXPECT_FALSE(has(out, "<table")) << out;
    EXPECT_FALSE(has(out, "<del>")) << out;
    EXPECT_TRUE(has(out, "<p>| a | b |")) << out;
}

TEST(HtmlMarkdown, DeepNestingStopsConvertingAndLosesNoText) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "<div markdown=\"1\">\n";
    text += "*core*\n";
    for (int i = 0; i < 40; ++i) text += "</div>\n";
    const std::string out = pass(text);
    EXPECT_TRUE(has(out, "*core*")) << "the innermost levels stay Markdown";
    EXPECT_FALSE(has(out.substr(0, 40), "markdown=")) << "the outer levels convert";
    size_t opened = 0;
    size_t closed = 0;
    for (size_t at = 0; (at = out.find("<div", at)) != std::string::npos; ++at) ++opened;
    for (size_t at = 0; (at = out.find("</div>", at)) != std::string::npos; ++at) ++closed;
    EXPECT_EQ(opened, 40u);
    EXPECT_EQ(closed, 40u);
}

TEST(HtmlMarkdownConversion, ParserReadsTheWrittenElementsAsHtml) {
    const struct {
        const char *name;
        std::string markdown;
        std::string present;
        std::string absent;
    } cases[] = {
        {"block element", "<div markdown=\"1\">\n# Title\n\n- item\n</div>\n",
         "<div><h1>Title</h1>\n<ul>\n<li>item</li>", "markdown="},
        {"blank lines in code stay inside the element",
         "<div markdown=\"1\">\n```\na\n\n\nb\n```\n</div>\n\nend\n",
         "<pre><code>a\n&#10;&#10;b\n</code></pre>\n</div>", "<p>b"},
        {"sample in a fence is shown as written",
         "```\n<div markdown=\"1\">*a*</div>\n```\n",
         "&lt;div markdown=&quot;1&quot;&gt;*a*&lt;/div&gt;", "<em>"},
    };
    for (const auto &c : cases) {
        const std::string html = convert(c.markdown);
        EXPECT_TRUE(has(html, c.present)) << c.name << "\n" << html;
        EXPECT_FALSE(has(html, c.absent)) << c.name << "\n" << html;
    }
}

}  // namespace
