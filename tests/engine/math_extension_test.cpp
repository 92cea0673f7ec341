// TeX math between dollars, through the whole conversion and in the parsed
// tree.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "syntax/math_node.h"
#include "cmark_compat.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// Runs the whole conversion, so an expected string is the finished HTML, including the line feed
// after the closing paragraph tag.
std::string unified(const std::string &markdown) {
    return druvo::testing::convert(markdown, DRUVO_MODE_UNIFIED);
}

std::string paragraph(const std::string &inner) { return "<p>" + inner + "</p>\n"; }
// The TeX is pasted in as given, so a caller has to pass it already HTML-escaped: for the source
// a<b the argument is a&lt;b.
std::string inline_math(const std::string &tex) {
    return "<span class=\"math inline\">\\(" + tex + "\\)</span>";
}
std::string display_math(const std::string &tex) {
    return "<span class=\"math display\">\\[" + tex + "\\]</span>";
}

// Each expected page is built from the helpers above, so a case differs from its Markdown only in
// the delimiters, the wrapping element and the HTML escaping. Even an escaped dollar inside the
// math keeps its backslash, since the TeX is passed on as written.
TEST(Math, ReachesThePageAsWritten) {
    const struct {
        const char *markdown;
        // A std::string, as the expected values are concatenated at run time; a const char pointer
        // would dangle once the temporaries are gone.
        std::string html;
    } cases[] = {
        {"$x^2$", paragraph(inline_math("x^2"))},
        {"$$E=mc^2$$", paragraph(display_math("E=mc^2"))},
        {"$$\\sum_i x_i$$", paragraph(display_math("\\sum_i x_i"))},
        // Backslash escapes and emphasis do not reach inside.
        {"$a\\,b$ and $\\{x\\}$", paragraph(inline_math("a\\,b") + " and " + inline_math("\\{x\\}"))},
        {"$$\\begin{pmatrix} a \\\\ b \\end{pmatrix}$$",
         paragraph(display_math("\\begin{pmatrix} a \\\\ b \\end{pmatrix}"))},
        {"$a*b*c_d_$", paragraph(inline_math("a*b*c_d_"))},
        {"$a\\$b$", paragraph(inline_math("a\\$b"))},
        {"*$x$*", paragraph("<em>" + inline_math("x") + "</em>")},
        {"$$\na\n$$", paragraph(display_math("\na\n"))},
        // Escaped, so no element or attribute can be written from math.
        {"$a<b$", paragraph(inline_math("a&lt;b"))},
        {"$x & \"y\" > z$", paragraph(inline_math("x &amp; &quot;y&quot; &gt; z"))},
    };
    for (const auto &c : cases) EXPECT_EQ(unified(c.markdown), c.html) << c.markdown;
}

// A dollar followed by a blank does not open math, one preceded by a blank does not close it, and
// neither does one followed by a digit, as in $a$5. Empty math and unbalanced dollars stay as
// typed. An escaped dollar loses its backslash like any other escape, and a code span keeps its
// dollars.
TEST(Math, DollarsThatAreNotMathStayText) {
    const struct {
        const char *markdown;
        const char *html;
    } cases[] = {
        {"from $3 to $4", "<p>from $3 to $4</p>\n"},
        {"$5 and $6", "<p>$5 and $6</p>\n"},
        {"a $ b$", "<p>a $ b$</p>\n"},
        {"$a $b", "<p>$a $b</p>\n"},
        {"$a$5", "<p>$a$5</p>\n"},
        {"$$$$", "<p>$$$$</p>\n"},
        {"$$a$ b", "<p>$$a$ b</p>\n"},
        {"$x", "<p>$x</p>\n"},
        {"\\$x$", "<p>$x$</p>\n"},
        {"`$x$`", "<p><code>$x$</code></p>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(unified(c.markdown), c.html) << c.markdown;
}

TEST(Math, IsWrittenWithRawHtmlOffAndOnlyWhenAsked) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_KRAMDOWN);
    // Math has to survive this setting although its span is HTML that the engine writes itself;
    // the TeX inside is still escaped.
    options.unsafe = false;
    EXPECT_EQ(druvo::testing::convert("$a<b$", options), paragraph(inline_math("a&lt;b")));
    options.math = false;
    EXPECT_EQ(druvo::testing::convert("$a$", options), "<p>$a$</p>\n");
}

TEST(Math, NodesCarryTheirSourcePositions) {
    cmark_syntax_extension *math = create_math_extension();
    ASSERT_NE(math, nullptr);
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    // Attached before any input is fed, because inlines are parsed with the extensions the parser
    // knows by then.
    cmark_parser_attach_syntax_extension(parser, math);
    const std::string markdown = "ab $x$ c\nd $$y\nz$$\n";
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node *document = cmark_parser_finish(parser);

    // The paragraph's first child is the text before the math, so its next sibling is the math
    // node.
    cmark_node *first = cmark_node_next(cmark_node_first_child(cmark_node_first_child(document)));
    ASSERT_EQ(cmark_node_get_type(first), CMARK_NODE_CUSTOM_INLINE);
    EXPECT_EQ(cmark_node_get_start_line(first), 1);
    // Columns count from 1 and the range includes both dollars: in "ab $x$ c" they stand in
    // columns 4 and 6.
    EXPECT_EQ(cmark_node_get_start_column(first), 4);
    EXPECT_EQ(cmark_node_get_end_line(first), 1);
    EXPECT_EQ(cmark_node_get_end_column(first), 6);

    // Nothing follows the display math, so it is the last child. It opens at column 3 of "d $$y"
    // and its last dollar is column 3 of "z$$", which checks that the end column is counted afresh
    // after a line break.
    cmark_node *second = cmark_node_last_child(cmark_node_first_child(document));
    ASSERT_EQ(cmark_node_get_type(second), CMARK_NODE_CUSTOM_INLINE);
    EXPECT_EQ(cmark_node_get_start_line(second), 2);
    EXPECT_EQ(cmark_node_get_start_column(second), 3);
    EXPECT_EQ(cmark_node_get_end_line(second), 3);
    EXPECT_EQ(cmark_node_get_end_column(second), 3);

    cmark_node_free(document);
    cmark_parser_free(parser);
    // The extension is created here and not owned by the parser, so it is freed separately, and
    // last, once no node or parser can refer to it.
    cmark_syntax_extension_free(cmark_get_default_mem_allocator(), math);
}

// Writers read a math node's TeX back exactly, whatever the HTML escaped,
// and a math node made from TeX is the node the parser makes.
TEST(Math, NodesGiveTheirTexBack) {
    cmark_syntax_extension *math = create_math_extension();
    ASSERT_NE(math, nullptr);
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    cmark_parser_attach_syntax_extension(parser, math);
    const std::string markdown = "a $x<y & \"z\" &amp;$ b $$\\[1em]$$ <sup>c</sup>\n";
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node *document = cmark_parser_finish(parser);
    cmark_node *paragraph = cmark_node_first_child(document);

    std::vector<std::optional<druvo::MathContent>> found;
    for (cmark_node *node = cmark_node_first_child(paragraph); node != nullptr;
         node = cmark_node_next(node)) {
        // Asked of every child, including text and raw HTML tags, which must give no value rather
        // than fail.
        found.push_back(druvo::math_of(node));
    }
    ASSERT_EQ(found.size(), 8u);  // text, math, text, math, text, tag, text, tag
    ASSERT_TRUE(found[1].has_value());
    EXPECT_FALSE(found[1]->display);
    // The source already holds &amp;, which HTML escaping turns into &amp;amp;. Exactly one level
    // may be undone, or the TeX would come back with a bare ampersand.
    EXPECT_EQ(found[1]->tex, "x<y & \"z\" &amp;");
    ASSERT_TRUE(found[3].has_value());
    EXPECT_TRUE(found[3]->display);
    // This TeX begins with the same two characters as the display delimiter, so only the outer
    // delimiter may be stripped.
    EXPECT_EQ(found[3]->tex, "\\[1em]");
    for (size_t i : {0u, 2u, 4u, 5u, 6u, 7u}) EXPECT_FALSE(found[i].has_value()) << i;

    // The node belongs to no document, so the test frees it itself.
    cmark_node *made = druvo::make_math_node(false, found[1]->tex);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(cmark_node_get_on_enter(made),
                 cmark_node_get_on_enter(cmark_node_next(cmark_node_first_child(paragraph))));
    // Same node type and a well-formed math opening, so only the closing text can tell this node
    // from real math.
    cmark_node *other = cmark_node_new(CMARK_NODE_CUSTOM_INLINE);
    cmark_node_set_on_enter(other, "<span class=\"math inline\">\\(x\\)</span>");
    cmark_node_set_on_exit(other, "</b>");  // not the math's own element
    EXPECT_FALSE(druvo::math_of(other).has_value());
    EXPECT_FALSE(druvo::math_of(nullptr).has_value());
    cmark_node_free(other);
    cmark_node_free(made);
    cmark_node_free(document);
    cmark_parser_free(parser);
    cmark_syntax_extension_free(cmark_get_default_mem_allocator(), math);
}

// Every writer of this engine's own formats writes the math, not nothing.
TEST(Math, ReachesTheOtherFormats) {
    const std::string markdown = "Roots $x^2 = 1$ here $$a$$\n";
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.output_format = DRUVO_FORMAT_PANDOC_JSON;
    // Searches for a fragment, as the JSON wraps the paragraph in a whole document. The text
    // before the math is one string that keeps its trailing blank.
    EXPECT_NE(druvo::testing::convert(markdown, options)
                  .find(R"({"t":"Str","c":"Roots "},{"t":"Math","c":[{"t":"InlineMath"},"x^2 = 1"]})"),
              std::string::npos);
    options.output_format = DRUVO_FORMAT_PANDOC_JSON_RAW;
    EXPECT_NE(druvo::testing::convert(markdown, options)
                  .find(R"({"t":"Math","c":[{"t":"DisplayMath"},"a"]})"),
              std::string::npos);
    options.output_format = DRUVO_FORMAT_MARKDOWN_COMMONMARK;
    // Compared whole: the output equals the input, so the dollars are written as math delimiters
    // and not escaped as text.
    EXPECT_EQ(druvo::testing::convert(markdown, options), "Roots $x^2 = 1$ here $$a$$\n");
}

}  // namespace
