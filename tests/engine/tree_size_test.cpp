#include "pipeline/tree_size.h"

#include <gtest/gtest.h>

#include <druvo.h>

#include <string>
#include <vector>

#include "cmark-gfm-extension_api.h"
#include "cmark-gfm.h"
#include "generated_text.h"

namespace {

using test_support::repeat;

// The nodes cmark-gfm makes of a text with every option and core extension
// that adds nodes (smart punctuation, footnotes, tables, strikethrough,
// autolinks).
std::size_t parsed_nodes(const std::string &text) {
    druvo_ensure_cmark_extensions();
    cmark_parser *parser = cmark_parser_new(CMARK_OPT_SMART | CMARK_OPT_FOOTNOTES);
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist"}) {
        cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    }
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node *document = cmark_parser_finish(parser);
    std::size_t nodes = 0;
    cmark_iter *iter = cmark_iter_new(document);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event == CMARK_EVENT_ENTER) ++nodes;
    }
    cmark_iter_free(iter);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return nodes;
}

// The estimate must never fall short of the parse, or a text could slip past
// the cap with a tree larger than it allows; and it must stay near it for
// ordinary text, or large documents would be refused for nothing.
TEST(TreeSize, EstimateCoversTheParseAndStaysNearIt) {
    struct Case {
        const char *name;
        std::string text;
        double at_most;  // times the parsed nodes
    };
    const std::vector<Case> cases = {
        {"nested containers on one line", repeat("> - > 1. ", 2000) + "x\n", 1.5},
        {"nested containers, line by line", repeat(repeat("> - > 1. ", 20) + "x\n", 100), 1.5},
        {"emphasis in one paragraph", repeat("*a* ", 5000) + "\n", 1.5},
        {"links, images, code, escapes, entities",
         repeat("[a](b) ![c](d) `e` \\* &amp; <f@g.h> ~~i~~ ", 1000) + "\n", 2.5},
        {"a long list", repeat("- a\n", 5000), 1.5},
        {"ordered items and task items", repeat("1. [ ] a\n2) b\n", 2000), 2},
        {"prose with quotes and dashes",
         repeat("\"It's done,\" she said -- and left... at 10:30.\nNext line.\n\n", 2000), 3},
        {"autolinks", repeat("www.a.b c@d.e https://f.g ", 2000) + "\n", 2},
        {"a table", "|a|b|\n|-|-|\n" + repeat("|c|d|\n", 3000), 2},
        {"empty code blocks", repeat("```\n```\n", 5000), 2},
        {"code with markup inside", "```\n" + repeat("*a* [b] `c` <d>\n", 5000) + "```\n", 2},
        {"HTML blocks", repeat("<div>\n*a*\n</div>\n\n", 3000), 2},
        {"footnotes", repeat("a[^1] ", 2000) + "\n\n[^1]: b\n", 3},
    };
    for (const Case &c : cases) {
        const std::size_t parsed = parsed_nodes(c.text);
        const std::size_t estimated = druvo::estimated_tree_nodes(c.text);
        EXPECT_GE(estimated, parsed) << c.name;
        EXPECT_LE(estimated, c.at_most * static_cast<double>(parsed) + 16) << c.name;
    }
}

TEST(TreeSize, BlankTextCostsNothingAndCountingStopsPastTheLimit) {
    EXPECT_LE(druvo::estimated_tree_nodes(repeat("\n", 1000000)), 1u);
    EXPECT_LE(druvo::estimated_tree_nodes(repeat("  \n", 1000000)), 1u);
    const std::string nested = repeat("> - > 1. ", 10000) + "\n" + repeat("*a* ", 100000);
    EXPECT_LT(druvo::estimated_tree_nodes(nested, 1000), 100000u);
}

// Texts shorter than the cap over this bound are never scanned, so the
// heaviest texts must stay within it.
TEST(TreeSize, NoTextIsEstimatedAtMoreThanTheBoundPerByte) {
    for (const std::string &text :
         {std::string("@"), repeat("@", 1000), repeat("@\n", 1000), repeat(">", 1000),
          repeat("-\n", 1000), repeat("://", 1000), repeat("*a*\n", 1000), repeat("> - > 1. ", 1000),
          repeat("```\n", 1000), repeat("a\n", 1000), std::string("x")}) {
        EXPECT_LE(druvo::estimated_tree_nodes(text, SIZE_MAX),
                  druvo::kMaxEstimatedNodesPerByte * text.size() + 3)
            << text.substr(0, 20);
    }
}

// The engine refuses a text over the cap before its parse, with NULL; one
// under it converts as usual.
TEST(TreeSize, ConversionsOverTheCapFailAndTheCheckSaysSo) {
    const std::string over = repeat("> - > 1. ", druvo::kMaxTreeNodes / 6 + 1) + "x\n";
    EXPECT_FALSE(druvo_markdown_within_limits(over.data(), over.size()));
    EXPECT_EQ(druvo_markdown_to_html(over.data(), over.size(), nullptr), nullptr);

    const std::string under = repeat("> - ", 1000) + "x\n";
    EXPECT_TRUE(druvo_markdown_within_limits(under.data(), under.size()));
    char *html = druvo_markdown_to_html(under.data(), under.size(), nullptr);
    ASSERT_NE(html, nullptr);
    EXPECT_NE(std::string(html).find("<blockquote>\n<ul>\n<li>\n<blockquote>"), std::string::npos);
    druvo_free_string(html);
}

}  // namespace
