// Fenced divs: the text pass that writes the tags (exact output, or no
// change), the HTML pass that renames placeholder divs, and both inside a
// whole conversion, where the Markdown-inside-HTML pass converts the content.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "blocks/block_extensions.h"
#include "core/c_string.h"
#include "druvo.h"

namespace {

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

std::string convert(const std::string &markdown, int mode = DRUVO_MODE_UNIFIED) {
    const druvo_options options = druvo_options_for_mode(mode);
    druvo::CString html(druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options));
    return html ? std::string(html.get()) : std::string();
}

struct Rewrite {
    const char *name;
    std::string input;
    std::string expected;
};

TEST(FencedDivPass, WritesOpeningAndClosingTags) {
    const Rewrite cases[] = {
        {"class word; a blank line after the closing tag ends the HTML block",
         "::: warning\nText\n:::\nNext", "<div class=\"warning\" markdown=\"1\">\nText\n</div>\n\nNext"},
        {"a blank line already there is not doubled", "::: warning\nText\n:::\n\nNext",
         "<div class=\"warning\" markdown=\"1\">\nText\n</div>\n\nNext"},
        {"brace list in the order id, classes, pairs",
         "::: {data-x=\"1\" .a #box .b}\nx\n:::\n",
         "<div id=\"box\" class=\"a b\" data-x=\"1\" markdown=\"1\">\nx\n</div>\n"},
        {"later id wins, single quotes, escaped quote, bare value, run-together tokens",
         "::: {#one #two.c title='it\\'s' n=3}\nx\n:::\n",
         "<div id=\"two\" class=\"c\" title=\"it's\" n=\"3\" markdown=\"1\">\nx\n</div>\n"},
        {"an unterminated quote drops the pair and what follows",
         "::: {.a k=\"open .b}\nx\n:::\n", "<div class=\"a\" markdown=\"1\">\nx\n</div>\n"},
        {"indented fence, trailing colons", "  ::: note :::\nx\n  :::\n",
         "<div class=\"note\" markdown=\"1\">\nx\n</div>\n"},
        {"block element keeps its name", "::: >aside {.note}\nx\n:::\n",
         "<aside class=\"note\" markdown=\"1\">\nx\n</aside>\n"},
        {"block names compare without case", "::: >DETAILS\nx\n:::\n",
         "<DETAILS markdown=\"1\">\nx\n</DETAILS>\n"},
        {"other element: placeholder div", "::: >video\nx\n:::\n",
         "<div data-druvo-fenced-element=\"video\" markdown=\"1\">\nx\n</div>\n"},
        {"placeholder with attributes", "::: >audio {.clip}\nx\n:::\n",
         "<div data-druvo-fenced-element=\"audio\" class=\"clip\" markdown=\"1\">\nx\n</div>\n"},
        {"fences nest by order, not colon count",
         "::::: outer\nA\n::: inner\nB\n:::::\nC\n:::\n",
         "<div class=\"outer\" markdown=\"1\">\nA\n<div class=\"inner\" markdown=\"1\">\nB\n"
         "</div>\n\nC\n</div>\n"},
        {"open fences close at the end, innermost first", "::: a\n::: >aside\nx\n",
         "<div class=\"a\" markdown=\"1\">\n<aside markdown=\"1\">\nx\n</aside></div>"},
        {"a closing fence with nothing open stays", "::: a\nx\n:::\n:::\n",
         "<div class=\"a\" markdown=\"1\">\nx\n</div>\n\n:::\n"},
        {"colon lines in fenced code stay, the fence around them converts",
         "::: a\n```\n::: b\n:::\n```\n:::\n",
         "<div class=\"a\" markdown=\"1\">\n```\n::: b\n:::\n```\n</div>\n"},
        {"CR LF and lone CR end lines", "::: a\r\nx\r\n:::\r\n::: b\ry\r:::\rz",
         "<div class=\"a\" markdown=\"1\">\nx\r\n</div>\r\n\r\n"
         "<div class=\"b\" markdown=\"1\">\ny\r</div>\r\rz"},
    };
    for (const auto &c : cases) EXPECT_EQ(text_pass(c.input), c.expected) << c.name;
}

TEST(FencedDivPass, WritesOnlySafeAttributes) {
    const Rewrite cases[] = {
        {"values, ids and classes are escaped; references are kept",
         "::: {#\"i\" .<b> data-q=\"x&y\" t=\"&amp;\" u='\"'}\n:::\n",
         "<div id=\"&quot;i&quot;\" class=\"&lt;b&gt;\" data-q=\"x&amp;y\" t=\"&amp;\" "
         "u=\"&quot;\" markdown=\"1\">\n</div>\n"},
        {"a class word cannot end the tag", "::: a\"onclick=\"x\n:::\n",
         "<div class=\"a&quot;onclick=&quot;x\" markdown=\"1\">\n</div>\n"},
        {"event handlers and names that are not one attribute are dropped",
         "::: {onclick=\"x\" a/b=1 ok=2}\n:::\n", "<div ok=\"2\" markdown=\"1\">\n</div>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(text_pass(c.input), c.expected) << c.name;

    const std::string long_value(5000, 'v');
    EXPECT_EQ(text_pass("::: {title=\"" + long_value + "\"}\n:::\n"),
              "<div title=\"" + long_value + "\" markdown=\"1\">\n</div>\n");
}

TEST(FencedDivPass, KeepsTextWithoutFences) {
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
        "",
    };
    for (const char *text : texts) EXPECT_EQ(text_pass(text), std::nullopt) << text;
    EXPECT_EQ(druvo_process_fenced_divs(nullptr), nullptr);
}

TEST(FencedDivHtmlPass, RenamesPlaceholdersAndTheirClosingTags) {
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
    const Rewrite cases[] = {
        {"attribute block", "::: {#intro .lead .wide data-level=\"2\"}\nHello *there*\n:::\n",
         "<div id=\"intro\" class=\"lead wide\" data-level=\"2\"><p>Hello <em>there</em></p>\n"
         "</div>\n"},
        {"block element", "::: >details {.more}\n**Hi**\n:::\n",
         "<details class=\"more\"><p><strong>Hi</strong></p>\n</details>\n"},
        {"element through a placeholder", "::: >audio {.clip}\nHi\n:::\n",
         "<audio class=\"clip\"><p>Hi</p>\n</audio>\n"},
        {"escaped value", "::: {data-q=\"x&y\"}\nHi\n:::\n",
         "<div data-q=\"x&amp;y\"><p>Hi</p>\n</div>\n"},
        {"nested fences close innermost first",
         "::: outer\n::: >section {.inner}\n*B*\n:::\n\n\nC\n:::\n",
         "<div class=\"outer\"><section class=\"inner\"><p><em>B</em></p>\n</section>\n"
         "<p>C</p>\n</div>\n"},
        {"the text after a fence is Markdown, with one blank line or none",
         "::: a\nx\n:::\n\nAfter *this*\n\n::: b\ny\n:::\nNext *one*\n",
         "<div class=\"a\"><p>x</p>\n</div>\n<p>After <em>this</em></p>\n<div class=\"b\"><p>y</p>\n"
         "</div>\n<p>Next <em>one</em></p>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(convert(c.input), c.expected) << c.name;
}

TEST(FencedDivConversion, LeavesCodeSamplesAndOtherFlavoursAlone) {
    const std::string sample = "::: a\nx\n:::\n```\n::: b\n:::\n```\n";
    EXPECT_EQ(convert(sample),
              "<div class=\"a\"><p>x</p>\n</div>\n<pre><code>::: b\n:::\n</code></pre>\n");
    // The same sample in Quarto converts too; in GFM the colons are text.
    EXPECT_EQ(convert(sample, DRUVO_MODE_QUARTO), convert(sample));
    EXPECT_EQ(convert("::: a\nx\n:::\n", DRUVO_MODE_GFM).find("<div"), std::string::npos);
}

TEST(FencedDivPass, LargeInputsStayLinear) {
    // Many fences left open are all closed at the end.
    std::string opened;
    for (int i = 0; i < 100000; ++i) opened += "::: a\n";
    const std::optional<std::string> closed = text_pass(opened);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->size(), 100000 * (std::string("<div class=\"a\" markdown=\"1\">\n").size() +
                                        std::string("</div>").size()));

    // Placeholders whose tags never end are left as they are.
    std::string page;
    for (int i = 0; i < 300000; ++i) page += "<div data-druvo-fenced-element=\"a\" ";
    EXPECT_EQ(html_pass(page), std::nullopt);
}

}  // namespace
