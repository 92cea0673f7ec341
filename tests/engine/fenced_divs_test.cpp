// Fenced divs: the text pass that writes the tags (exact output, or no
// change), the HTML pass that renames placeholder divs, and both inside a
// whole conversion, where the parser reads the content with the document.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"

namespace {

// The owning pointer frees the engine's buffer once the text is copied. An empty optional means
// the pass kept its input, which stays distinct from an empty result.
std::optional<std::string> text_pass(const std::string &markdown) {
    druvo::CString out(druvo_process_fenced_divs(markdown.c_str()));
    if (!out) return std::nullopt;
    return std::string(out.get());
}

std::optional<std::string> html_pass(const std::string &html) {
    druvo::CString out(druvo_postprocess_fenced_divs_html(html.c_str()));
    if (!out) return std::nullopt;
    return std::string(out.get());
}

// A failed conversion gives an empty string, which matches none of the expected pages and so shows
// up as a mismatch.
std::string convert(const std::string &markdown, int mode = DRUVO_MODE_UNIFIED) {
    const druvo_options options = druvo_options_for_mode(mode);
    druvo::CString html(druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options));
    return html ? std::string(html.get()) : std::string();
}

// Shared by the tables of the text pass, the HTML pass and the whole conversion; the name only
// labels a failure.
struct Rewrite {
    const char *name;
    std::string input;
    std::string expected;
};

TEST(FencedDivPass, WritesTagsOnLinesOfTheirOwn) {
    // A closing fence ends the innermost open one whatever its colon count: in the nesting case
    // ":::::" closes "inner" and the later ":::" closes "outer". Every line the pass writes
    // repeats the container prefix of its fence, so the tags stay in the same quote or list item.
    // Blank lines are added only where none stands already, and they use the line ending of the
    // text around them.
    const Rewrite cases[] = {
        {"class word; blank lines around the content and before the text after",
         "::: warning\nText\n:::\nNext", "<div class=\"warning\">\n\nText\n\n</div>\n\nNext"},
        {"blank lines already there are not doubled", "::: warning\n\nText\n\n:::\n\nNext",
         "<div class=\"warning\">\n\nText\n\n</div>\n\nNext"},
        {"brace list in the order id, classes, pairs",
         "::: {data-x=\"1\" .a #box .b}\nx\n:::\n",
         "<div id=\"box\" class=\"a b\" data-x=\"1\">\n\nx\n\n</div>\n"},
        {"later id wins, single quotes, escaped quote, bare value, run-together tokens",
         "::: {#one #two.c title='it\\'s' n=3}\nx\n:::\n",
         "<div id=\"two\" class=\"c\" title=\"it's\" n=\"3\">\n\nx\n\n</div>\n"},
        {"escapes in a quoted value decoded, other backslashes kept",
         "::: {alt=\"we entered \\\"Prices\\\" \\* at c:\\\\d \\d\"}\nx\n:::\n",
         "<div alt=\"we entered &quot;Prices&quot; * at c:\\d \\d\">\n\nx\n\n</div>\n"},
        {"an unterminated quote drops the pair and what follows",
         "::: {.a k=\"open .b}\nx\n:::\n", "<div class=\"a\">\n\nx\n\n</div>\n"},
        {"indentation kept, trailing colons", "  ::: note :::\nx\n  :::\n",
         "  <div class=\"note\">\n\nx\n\n  </div>\n"},
        {"block element keeps its name", "::: >aside {.note}\nx\n:::\n",
         "<aside class=\"note\">\n\nx\n\n</aside>\n"},
        {"block names compare without case", "::: >DETAILS\nx\n:::\n",
         "<DETAILS>\n\nx\n\n</DETAILS>\n"},
        {"other element: placeholder div", "::: >video\nx\n:::\n",
         "<div data-druvo-fenced-element=\"video\">\n\nx\n\n</div>\n"},
        {"placeholder with attributes", "::: >audio {.clip}\nx\n:::\n",
         "<div data-druvo-fenced-element=\"audio\" class=\"clip\">\n\nx\n\n</div>\n"},
        {"fences nest by order, not colon count",
         "::::: outer\nA\n::: inner\nB\n:::::\nC\n:::\n",
         "<div class=\"outer\">\n\nA\n<div class=\"inner\">\n\nB\n\n</div>\n\nC\n\n</div>\n"},
        {"open fences close at the end, innermost first, in their containers",
         "::: a\n> ::: >aside\n> x", "<div class=\"a\">\n\n> <aside>\n>\n> x\n>\n> </aside>\n"
                                   "\n</div>\n"},
        {"a closing fence with nothing open stays", "::: a\nx\n:::\n:::\n",
         "<div class=\"a\">\n\nx\n\n</div>\n\n:::\n"},
        {"colon lines in fenced code stay, the fence around them converts",
         "::: a\n```\n::: b\n:::\n```\n:::\n",
         "<div class=\"a\">\n\n```\n::: b\n:::\n```\n\n</div>\n"},
        {"quote markers are kept on every written line", "> ::: warning\n> Careful\n> :::\n> more\n",
         "> <div class=\"warning\">\n>\n> Careful\n>\n> </div>\n>\n> more\n"},
        {"a list item's indentation is kept", "1. Step\n\n   ::: note\n   Inside\n   :::\n\n2. Two\n",
         "1. Step\n\n   <div class=\"note\">\n\n   Inside\n\n   </div>\n\n2. Two\n"},
        {"a fence may open a list item", "- ::: note\n  x\n  :::\n",
         "- <div class=\"note\">\n\n  x\n\n  </div>\n"},
        {"a closing fence at the margin closes inside the item; a marker line is text",
         "1. a\n   ::: note\n   x\n- :::\n:::\n", "1. a\n   <div class=\"note\">\n\n   x\n"
                                                 "- :::\n\n   </div>\n"},
        {"CR LF and lone CR end lines", "::: a\r\nx\r\n:::\r\n::: b\ry\r:::\rz",
         "<div class=\"a\">\r\n\r\nx\r\n\r\n</div>\r\n\r\n<div class=\"b\">\r\ry\r\r</div>\r\rz"},
    };
    // An empty optional equals no string, so a pass that wrongly kept its input fails here as
    // well.
    for (const auto &c : cases) EXPECT_EQ(text_pass(c.input), c.expected) << c.name;
}

TEST(FencedDivPass, WritesOnlySafeAttributes) {
    // Names and values are treated differently. A value is escaped and kept, with "&" becoming
    // "&amp;" while an existing "&amp;" is not escaped twice. A name that is an event handler or
    // not a single attribute name cannot be mended by escaping, so its pair is dropped and the
    // rest stays: of the three pairs in the last case only ok="2" is written.
    const Rewrite cases[] = {
        {"values, ids and classes are escaped; references are kept",
         "::: {#\"i\" .<b> data-q=\"x&y\" t=\"&amp;\" u='\"'}\n:::\n",
         "<div id=\"&quot;i&quot;\" class=\"&lt;b&gt;\" data-q=\"x&amp;y\" t=\"&amp;\" "
         "u=\"&quot;\">\n\n</div>\n"},
        {"a class word cannot end the tag", "::: a\"onclick=\"x\n:::\n",
         "<div class=\"a&quot;onclick=&quot;x\">\n\n</div>\n"},
        {"event handlers and names that are not one attribute are dropped",
         "::: {onclick=\"x\" a/b=1 ok=2}\n:::\n", "<div ok=\"2\">\n\n</div>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(text_pass(c.input), c.expected) << c.name;

    // Checks that a value of 5000 bytes comes through whole, with no fixed length at which it is
    // cut.
    const std::string long_value(5000, 'v');
    EXPECT_EQ(text_pass("::: {title=\"" + long_value + "\"}\n:::\n"),
              "<div title=\"" + long_value + "\">\n\n</div>\n");
}

TEST(FencedDivPass, KeepsTextWithoutFences) {
    // When an opening line is rejected, its closing fence has nothing to close and stays as well,
    // so the entire text is unchanged. That is why "::: note more words" with a full body still
    // reports no change.
    const char *texts[] = {
        "plain text\n",
        "a ::: b\n",                    // not at the start of a line
        ":: two colons\n",
        ":::\nnothing is open\n",       // a closing fence alone
        "::: :::\n",                    // colons only
        // Words the opening tag cannot hold keep the line as text.
        "::: note more words\nx\n:::\n",
        "::: {.a} trailing\nx\n:::\n",
        "::: {.a\nx\n:::\n",
        "::: >aside a b\nx\n:::\n",
        "```\n::: a\nx\n:::\n```\n",    // in fenced code
        "Para\n\n    ::: a\n    x\n",     // indented code
        "",
    };
    for (const char *text : texts) EXPECT_EQ(text_pass(text), std::nullopt) << text;
    // A null input is accepted and gives NULL, the same answer as for unchanged text.
    EXPECT_EQ(druvo_process_fenced_divs(nullptr), nullptr);
}

TEST(FencedDivHtmlPass, RenamesPlaceholdersAndTheirClosingTags) {
    // The closing tag is found by counting divs. In the third case the divs around "a" and "c"
    // each open and close, <divider> does not count because its name only begins with "div", and
    // so the next </div> belongs to the placeholder. A line break after "<div" still counts as a
    // div. The last case holds the longest name accepted, 127 characters.
    const Rewrite cases[] = {
        {"attributes kept", "<div data-druvo-fenced-element=\"video\" class=\"v\"><p>a</p>\n</div>",
         "<video class=\"v\"><p>a</p>\n</video>"},
        {"no attributes", "x<div data-druvo-fenced-element=\"video\"></div>y",
         "x<video></video>y"},
        {"inner divs counted, later divs untouched",
         "<div data-druvo-fenced-element=\"x\"><div>a</div><div\nclass=\"b\">c</div><divider>"
         "</div><div>d</div>",
         "<x><div>a</div><div\nclass=\"b\">c</div><divider></x><div>d</div>"},
        {"nested placeholders", "<div data-druvo-fenced-element=\"video\"><div "
                                "data-druvo-fenced-element=\"track\" src=\"t\"></div></div>",
         "<video><track src=\"t\"></track></video>"},
        {"an open placeholder keeps its div, a closed one inside it is renamed",
         "<div data-druvo-fenced-element=\"a\"><div data-druvo-fenced-element=\"b\"></div>",
         "<div data-druvo-fenced-element=\"a\"><b></b>"},
        {"a name of 127 characters",
         "<div data-druvo-fenced-element=\"" + std::string(127, 'n') + "\"></div>",
         "<" + std::string(127, 'n') + "></" + std::string(127, 'n') + ">"},
    };
    for (const auto &c : cases) EXPECT_EQ(html_pass(c.input), c.expected) << c.name;
}

TEST(FencedDivHtmlPass, KeepsPagesWithoutUsablePlaceholders) {
    // A placeholder is renamed only if its closing tag is found, since a renamed opening tag alone
    // would leave the pair mismatched. The name has to be one plain word: "x onload=y" would
    // otherwise write an attribute into the tag. The name of 128 characters is one over the limit.
    const std::string pages[] = {
        "<div class=\"a\"><p>x</p></div>",
        "<div data-druvo-fenced-element=\"video\"><p>never closed</p>",
        "<div data-druvo-fenced-element=\"\"></div>",
        "<div data-druvo-fenced-element=\"a b\"></div>",
        "<div data-druvo-fenced-element=\"x onload=y\"></div>",
        "<div data-druvo-fenced-element=\"" + std::string(128, 'n') + "\"></div>",
    };
    for (const auto &page : pages) EXPECT_EQ(html_pass(page), std::nullopt) << page;
    EXPECT_EQ(druvo_postprocess_fenced_divs_html(nullptr), nullptr);
}

TEST(FencedDivConversion, WrapsConvertedMarkdownInTheElement) {
    // The blank lines written by the text pass matter here. In CommonMark an HTML block begun by a
    // tag such as <div> ends at a blank line, so the content after it is read as Markdown. <audio>
    // is not among the block-level names of that rule, so it passes the parser as a div and gets
    // its name back in the HTML pass.
    const Rewrite cases[] = {
        {"attribute block", "::: {#intro .lead .wide data-level=\"2\"}\nHello *there*\n:::\n",
         "<div id=\"intro\" class=\"lead wide\" data-level=\"2\">\n<p>Hello <em>there</em></p>\n"
         "</div>\n"},
        {"block element", "::: >details {.more}\n**Hi**\n:::\n",
         "<details class=\"more\">\n<p><strong>Hi</strong></p>\n</details>\n"},
        {"element through a placeholder", "::: >audio {.clip}\nHi\n:::\n",
         "<audio class=\"clip\">\n<p>Hi</p>\n</audio>\n"},
        {"escaped value", "::: {data-q=\"x&y\"}\nHi\n:::\n",
         "<div data-q=\"x&amp;y\">\n<p>Hi</p>\n</div>\n"},
        {"nested fences close innermost first",
         "::: outer\n::: >section {.inner}\n*B*\n:::\n\n\nC\n:::\n",
         "<div class=\"outer\">\n<section class=\"inner\">\n<p><em>B</em></p>\n</section>\n"
         "<p>C</p>\n</div>\n"},
        {"the text after a fence is Markdown, with one blank line or none",
         "::: a\nx\n:::\n\nAfter *this*\n\n::: b\ny\n:::\nNext *one*\n",
         "<div class=\"a\">\n<p>x</p>\n</div>\n<p>After <em>this</em></p>\n<div class=\"b\">\n"
         "<p>y</p>\n</div>\n<p>Next <em>one</em></p>\n"},
        {"a fence in a list item stays in it, and the list stays one list",
         "1. Step one\n\n   ::: note\n   Inside\n   :::\n\n2. Step two\n",
         "<ol>\n<li>\n<p>Step one</p>\n<div class=\"note\">\n<p>Inside</p>\n</div>\n</li>\n<li>\n"
         "<p>Step two</p>\n</li>\n</ol>\n"},
        {"a fence in a quote is a div in the quote", "> ::: warning\n> Careful\n> :::\n",
         "<blockquote>\n<div class=\"warning\">\n<p>Careful</p>\n</div>\n</blockquote>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(convert(c.input), c.expected) << c.name;
}

// What a div holds is part of the document: its headings get their own ids
// and entries in the contents, the flavour's syntax applies inside, and its
// footnotes join the document's one list, numbered in reference order.
TEST(FencedDivConversion, ContentIsPartOfTheDocument) {
    // One heading stands inside the div and two outside, so a div converted apart from the
    // document would show up in the ids or in the contents.
    const std::string headings = "::: note\n## Alpha\n:::\n\n## Beta\n\n## Gamma\n";
    const std::string html = convert(headings);
    for (const char *id : {"<h2 id=\"alpha\">Alpha", "<h2 id=\"beta\">Beta",
                           "<h2 id=\"gamma\">Gamma"}) {
        EXPECT_NE(html.find(id), std::string::npos) << id << "\n" << html;
    }
    // The same text is converted again with only the output format changed, so the links can be
    // compared with the ids found above.
    druvo_options toc = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    toc.output_format = DRUVO_FORMAT_TOC;
    druvo::CString entries(druvo_markdown_to_html(headings.c_str(), headings.size(), &toc));
    // Stops before the null pointer would be read.
    ASSERT_TRUE(entries);
    EXPECT_EQ(std::string(entries.get()),
              "  - [Alpha](#alpha)\n  - [Beta](#beta)\n  - [Gamma](#gamma)\n");

    // Footnote a is referenced before the div and b inside it, while both definitions stand after
    // it. A shared numbering therefore gives b the number 2; a div converted alone would find no
    // definition for it.
    const std::string syntax = convert(
        "Before[^a].\n\n::: panel\n| a | b |\n|---|---|\n| 1 | 2 |\n\n"
        "$x^2$ ~~gone~~ \"quoted\"\n\n- [x] done\n\nInside[^b].\n:::\n\n"
        "[^a]: first\n[^b]: second\n");
    for (const char *part : {"<div class=\"panel\">\n<table>", "<td>1</td>",
                             "<span class=\"math inline\">", "<del>gone</del>",
                             "\xE2\x80\x9Cquoted\xE2\x80\x9D", "type=\"checkbox\" checked",
                             "Inside<sup class=\"footnote-ref\"><a href=\"#fn-b\" id=\"fnref-b\" "
                             "data-footnote-ref>2</a>"}) {
        EXPECT_NE(syntax.find(part), std::string::npos) << part << "\n" << syntax;
    }
    // The first and the last match are at the same place only when no second footnote section
    // follows.
    EXPECT_EQ(syntax.find("<section class=\"footnotes\""),
              syntax.rfind("<section class=\"footnotes\""))
        << syntax;
}

TEST(FencedDivConversion, LeavesCodeSamplesAndOtherFlavoursAlone) {
    // The code sample comes after a closed fence, so the colon lines inside it are met with
    // nothing open and still have to stay.
    const std::string sample = "::: a\nx\n:::\n```\n::: b\n:::\n```\n";
    EXPECT_EQ(convert(sample),
              "<div class=\"a\">\n<p>x</p>\n</div>\n<pre><code>::: b\n:::\n</code></pre>\n");
    // The same sample in Quarto converts too; in GFM the colons are text.
    EXPECT_EQ(convert(sample, DRUVO_MODE_QUARTO), convert(sample));
    EXPECT_EQ(convert("::: a\nx\n:::\n", DRUVO_MODE_GFM).find("<div"), std::string::npos);
}

TEST(FencedDivPass, LargeInputsStayLinear) {
    // Many fences left open are all closed at the end.
    std::string opened;
    // No fence is closed, so the pass has to remember all 100000 of them until the text ends.
    for (int i = 0; i < 100000; ++i) opened += "::: a\n";
    const std::optional<std::string> closed = text_pass(opened);
    ASSERT_TRUE(closed);
    // An opening tag with its blank line takes 17 bytes and a closing tag with a blank line before
    // it takes 8. The innermost closing tag reuses the blank line after the last opening tag,
    // hence one byte less: 100000 * 25 - 1 = 2499999.
    EXPECT_EQ(closed->size(), 100000 * (std::string("<div class=\"a\">\n\n").size() +
                                        std::string("\n</div>\n").size()) -
                                  1);

    // Placeholders whose tags never end are left as they are.
    std::string page;
    // Each tag lacks its ">", so the search for a tag's end succeeds nowhere. The page is about 10
    // MB, and a scan to its end from each of the 300000 tags would read more than a million
    // million bytes. No time is measured; such a scan would show as a test that hardly finishes.
    for (int i = 0; i < 300000; ++i) page += "<div data-druvo-fenced-element=\"a\" ";
    EXPECT_EQ(html_pass(page), std::nullopt);
}

}  // namespace
