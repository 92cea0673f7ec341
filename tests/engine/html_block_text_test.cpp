// The text of raw HTML as the writers without HTML show it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "writers/html_block_text.h"

namespace {

// Paragraphs joined by "|", preformatted ones marked "pre:".
std::string paragraphs(std::string_view html) {
    std::string joined;
    for (const druvo::HtmlParagraph &paragraph : druvo::html_block_paragraphs(html)) {
        // The separator goes in before a paragraph and not after it, so one paragraph gives its
        // bare text and no paragraphs give an empty string.
        if (!joined.empty()) joined += '|';
        if (paragraph.preformatted) joined += "pre:";
        joined += paragraph.text;
    }
    return joined;
}

// Each row isolates one rule for turning markup into text: what splits paragraphs, what is hidden,
// how blanks collapse and which references are decoded.
TEST(HtmlBlockText, ParagraphsOfTheVisibleText) {
    const struct {
        const char *name;
        const char *html;
        // What paragraphs() should return, in UTF-8. A "\n" here comes from a break tag or
        // preformatted text, since other line ends collapse to a space. Some literals are split
        // after a hex escape because a following "b" or "c" would be read as another hex digit.
        const char *text;
    } cases[] = {
        {"blocks are paragraphs", "<div class=\"note\"><p>Back up your data first.</p>\n<p>Then go.</p></div>\n",
         "Back up your data first.|Then go."},
        {"inline tags join their words", "<p>A <b>bold</b> <a href=\"x\">link</a>s</p>", "A bold links"},
        {"white space collapsed", "<div>\n  one\n\t two  \n</div>", "one two"},
        {"breaks in any form", "<p>a<br>b<BR/>c<br />d <br class=x> e</p>", "a\nb\nc\nd\ne"},
        {"script, style, template and comments left out",
         "<style>p { color: red }</style><script type=\"x\">if (a < b) {}</script>"
         "<!-- hidden -->shown<template><p>t</p></template><SCRIPT>x</SCRIPT >",
         "shown"},
        {"a hidden element's end tag only ends it by name",
         "<script>document.write('</scripts>')</script>after", "after"},
        {"references decoded", "<p>&lt;a&gt; &amp; &quot;q&quot; &#39;s&#x27; &copy; &hellip; &#8212; &#0;</p>",
         "<a> & \"q\" 's' \xC2\xA9 \xE2\x80\xA6 \xE2\x80\x94 \xEF\xBF\xBD"},
        {"any named reference HTML knows", "<p>&alpha;&NotEqualTilde; &CounterClockwiseContourIntegral;</p>",
         "\xCE\xB1\xE2\x89\x82\xCC\xB8 \xE2\x88\xB3"},
        {"no-break and wide spaces are characters, not collapsed", "<p>a&nbsp;&nbsp;b&emsp;c</p>",
         "a\xC2\xA0\xC2\xA0" "b\xE2\x80\x83" "c"},
        {"unknown or unterminated references stay", "<p>&bogus; &amp x & y</p>", "&bogus; &amp x & y"},
        {"a quoted > stays inside its tag", "<a title=\"a > b\" data-x='>'>kept</a>", "kept"},
        {"a < that starts no tag is text", "<p>1 < 2 and a<-b</p>", "1 < 2 and a<-b"},
        {"preformatted text as written", "<pre>\n  indented\n\n  code &amp; more\n</pre>",
         "pre:  indented\n\n  code & more"},
        {"table cells apart, rows as paragraphs",
         "<table><tr><th>Name</th><th>Qty</th></tr><tr><td>Apple</td><td>3</td></tr></table>",
         "Name Qty|Apple 3"},
        {"list items", "<ul><li>one</li><li>two</li></ul>", "one|two"},
        {"only elements shown as blocks make paragraphs",
         "<hgroup>a</hgroup><span>b</span> <option>c</option><TD>d</td><Template>e</template>", "a|b c d"},
        {"doctype and processing instructions", "<!DOCTYPE html><?xml x?><p>x</p>", "x"},
        {"CDATA is text", "<p><![CDATA[a < b]]></p>", "a < b"},
        {"an unclosed comment hides the rest", "a<!-- b", "a"},
        {"an unclosed tag takes the rest", "a <div title=\"b", "a"},
        {"an unclosed script hides the rest", "a<script>b", "a"},
        {"nothing visible", "<div>\n</div>\n<!-- x -->", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(paragraphs(c.html), c.text) << c.name;
}

// Terms and definitions are told apart, also where an end tag is left out.
TEST(HtmlBlockText, DefinitionListParts) {
    std::string parts;
    // Neither the first <dd> nor the ones after it have end tags. A new <dd> or <dt> has to end
    // the part before it, and </dl> has to end the last one, or "after" would still count as a
    // term.
    for (const druvo::HtmlParagraph &paragraph : druvo::html_block_paragraphs(
             "<dl><dt>T <b>1</b></dt><dd><p>D1</p><p>D2</p><dd>D3<dt>T2</dl>after")) {
        // Text outside a definition list is neither term nor definition and gets "-:".
        parts += paragraph.part == druvo::DefinitionPart::term         ? "t:"
                 : paragraph.part == druvo::DefinitionPart::definition ? "d:"
                                                                       : "-:";
        parts += paragraph.text + "|";
    }
    // D1 and D2 share one <dd> but are separate paragraphs, so both carry "d:". The inline tag in
    // "T <b>1</b>" does not split the term.
    EXPECT_EQ(parts, "t:T 1|d:D1|d:D2|d:D3|t:T2|-:after|");
}

// Checks where a construct that shows no text ends, so that a caller can jump past it. Zero means
// that nothing hidden starts at the given position.
TEST(HtmlBlockText, HiddenMarkupEnd) {
    const struct {
        const char *html;
        // In the <Style> row the opening tag takes 13 characters, as the quoted ">" does not end
        // it, then "p{}" 3 and "</STYLE >" 9, giving 25. An unclosed <template> runs to the end of
        // the text, 14. CDATA gives 0 because its content is visible.
        size_t end;  // from the first '<'
    } cases[] = {
        {"<!-- c -->x", 10},
        {"<!doctype html>x", 15},
        {"<?php x ?>y", 10},
        {"<Style a=\">\">p{}</STYLE >x", 25},
        {"<script>'</scripts>'</script>x", 29},
        {"<template>open", 14},
        {"<![CDATA[x]]>", 0},
        {"<scripts>x", 0},
        {"</script>", 0},
        {"<b>x</b>", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::hidden_markup_end(c.html, 0), c.end) << c.html;
    }
}

TEST(HtmlBlockText, LineBreakTags) {
    // Case, a slash, attributes and a line end after the name make no difference.
    for (const char *tag : {"<br>", "<BR>", "<br/>", "<br />", "<Br class=\"x\">", "<br\n>"}) {
        EXPECT_TRUE(druvo::is_line_break_tag(tag)) << tag;
    }
    // The name must be exactly "br" and both angle brackets must be there: "<bra>" and "<abbr>"
    // merely contain it, and "<br" is never closed.
    for (const char *tag : {"<b>", "<bra>", "</br", "<br", "br>", "<abbr>"}) {
        EXPECT_FALSE(druvo::is_line_break_tag(tag)) << tag;
    }
}

// Hostile input: every unclosed construct is read in one pass.
TEST(HtmlBlockText, UnclosedConstructsStayLinear) {
    std::string scripts = "x";
    // The near misses "</scrip " and "</ " make the search for the end tag stop and reject again
    // and again. The first script is never closed, so it hides everything after "x".
    for (int i = 0; i < 20000; ++i) scripts += "<script>a</scrip </ ";
    EXPECT_EQ(paragraphs(scripts), "x");
    std::string quotes;
    // These tags are complete, but their elements are never closed, so 20000 of them are open by
    // the end.
    for (int i = 0; i < 20000; ++i) quotes += "<a b=\"c\">w ";
    // Inline tags keep the words in one paragraph: 20000 letters with 19999 single spaces between
    // them, and the trailing blank dropped, make 39999 characters.
    EXPECT_EQ(paragraphs(quotes).size(), 20000u * 2 - 1);
}

}  // namespace
