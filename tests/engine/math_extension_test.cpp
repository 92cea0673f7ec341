// TeX math between dollars, through the whole conversion and in the parsed
// tree.
#include <gtest/gtest.h>

#include <string>

#include "blocks/block_extensions.h"
#include "cmark_compat.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

std::string unified(const std::string &markdown) {
    return druvo::testing::convert(markdown, DRUVO_MODE_UNIFIED);
}

std::string paragraph(const std::string &inner) { return "<p>" + inner + "</p>\n"; }
std::string inline_math(const std::string &tex) {
    return "<span class=\"math inline\">\\(" + tex + "\\)</span>";
}
std::string display_math(const std::string &tex) {
    return "<span class=\"math display\">\\[" + tex + "\\]</span>";
}

TEST(Math, ReachesThePageAsWritten) {
    const struct {
        const char *markdown;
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
    options.unsafe = false;
    EXPECT_EQ(druvo::testing::convert("$a<b$", options), paragraph(inline_math("a&lt;b")));
    options.math = false;
    EXPECT_EQ(druvo::testing::convert("$a$", options), "<p>$a$</p>\n");
}

TEST(Math, NodesCarryTheirSourcePositions) {
    cmark_syntax_extension *math = create_math_extension();
    ASSERT_NE(math, nullptr);
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    cmark_parser_attach_syntax_extension(parser, math);
    const std::string markdown = "ab $x$ c\nd $$y\nz$$\n";
    cmark_parser_feed(parser, markdown.data(), markdown.size());
    cmark_node *document = cmark_parser_finish(parser);

    cmark_node *first = cmark_node_next(cmark_node_first_child(cmark_node_first_child(document)));
    ASSERT_EQ(cmark_node_get_type(first), CMARK_NODE_CUSTOM_INLINE);
    EXPECT_EQ(cmark_node_get_start_line(first), 1);
    EXPECT_EQ(cmark_node_get_start_column(first), 4);
    EXPECT_EQ(cmark_node_get_end_line(first), 1);
    EXPECT_EQ(cmark_node_get_end_column(first), 6);

    cmark_node *second = cmark_node_last_child(cmark_node_first_child(document));
    ASSERT_EQ(cmark_node_get_type(second), CMARK_NODE_CUSTOM_INLINE);
    EXPECT_EQ(cmark_node_get_start_line(second), 2);
    EXPECT_EQ(cmark_node_get_start_column(second), 3);
    EXPECT_EQ(cmark_node_get_end_line(second), 3);
    EXPECT_EQ(cmark_node_get_end_column(second), 3);

    cmark_node_free(document);
    cmark_parser_free(parser);
    cmark_syntax_extension_free(cmark_get_default_mem_allocator(), math);
}

}  // namespace
