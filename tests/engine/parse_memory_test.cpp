/*
 * Checks that cmark trees built in pooled memory behave like trees from the default allocator.
 * `parse` builds a tree with the allocator it is given, `render` turns it into HTML, and the tests
 * compare the strings. `ParseMemory::allocator()` and `new_tree_node` take no pool as an argument:
 * they work on whichever pool is current, so the scopes in each test matter. A tree has to be
 * freed before its pool is released or destroyed, and the blocks and the order of declarations see
 * to that.
 */
#include "pipeline/parse_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "base/c_string.h"

namespace {

using druvo::CString;
using druvo::ParseMemory;

// cmark hands over the finished tree apart from its parser, so each of the two needs a free call
// of its own.
struct Parsed {
    cmark_parser *parser = nullptr;
    cmark_node *document = nullptr;
    ~Parsed() {
        cmark_node_free(document);
        cmark_parser_free(parser);
    }
};

void parse(Parsed &parsed, const std::string &markdown, cmark_mem *allocator) {
    parsed.parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, allocator);
    cmark_parser_feed(parsed.parser, markdown.data(), markdown.size());
    parsed.document = cmark_parser_finish(parsed.parser);
}

std::string render(cmark_node *document) {
    // The HTML comes from the default allocator even when the tree is pooled, and the return
    // copies it into a `std::string` before `CString` goes out of scope.
    CString html(cmark_render_html_with_mem(document, CMARK_OPT_DEFAULT, nullptr,
                                            cmark_get_default_mem_allocator()));
    return html.get();
}

// Small and large blocks, blocks that grow past the size kept in chunks
// (a long code block, a long paragraph) and many freed and reused ones
// (emphasis delimiters, link brackets).
std::string varied_document() {
    std::string markdown = "# Title\n\n";
    for (int i = 0; i < 2000; ++i) {
        markdown += "- item *" + std::to_string(i) + "* with [a link](https://example.com/" +
                    std::to_string(i) + ") and `code`\n";
    }
    markdown += "\n```\n";
    for (int i = 0; i < 5000; ++i) markdown += "line " + std::to_string(i) + " of code\n";
    markdown += "```\n\n";
    for (int i = 0; i < 3000; ++i) markdown += "word **strong** _em_ ";
    markdown += "\n";
    return markdown;
}

TEST(ParseMemory, TreeRendersAsWithTheDefaultAllocator) {
    const std::string markdown = varied_document();
    Parsed plain;
    parse(plain, markdown, cmark_get_default_mem_allocator());
    const std::string expected = render(plain.document);

    ParseMemory memory;
    for (int round = 0; round < 2; ++round) {  // and again after a release
        {
            Parsed pooled;
            parse(pooled, markdown, ParseMemory::allocator());
            EXPECT_EQ(render(pooled.document), expected);
        }
        memory.release();
    }
}

TEST(ParseMemory, AnInnerPoolLeavesTheOuterTreeWhole) {
    ParseMemory outer;
    // Declared after the pool and so destroyed before it: the nodes are given back while the pool
    // still exists.
    Parsed outer_tree;
    parse(outer_tree, "outer *text*\n", ParseMemory::allocator());
    {
        ParseMemory inner;
        Parsed inner_tree;
        parse(inner_tree, varied_document(), ParseMemory::allocator());
        EXPECT_FALSE(render(inner_tree.document).empty());
    }
    // The outer pool is the current one again and still serves the tree.
    cmark_node *paragraph = cmark_node_first_child(outer_tree.document);
    // A node that is not linked yet belongs to the caller. Once appended below it is freed along
    // with the outer tree.
    cmark_node *added = druvo::new_tree_node(CMARK_NODE_TEXT);
    ASSERT_TRUE(cmark_node_set_literal(added, " more"));
    ASSERT_TRUE(cmark_node_append_child(paragraph, added));
    EXPECT_EQ(render(outer_tree.document), "<p>outer <em>text</em> more</p>\n");
}

TEST(ParseMemory, NewNodesLinkIntoTheTreeOfTheirTime) {
    // cmark links a node only into a tree of the same allocator.
    Parsed plain;
    parse(plain, "plain\n", cmark_get_default_mem_allocator());
    cmark_node *node = druvo::new_tree_node(CMARK_NODE_THEMATIC_BREAK);
    ASSERT_TRUE(cmark_node_append_child(plain.document, node));

    ParseMemory memory;
    Parsed pooled;
    parse(pooled, "pooled\n", ParseMemory::allocator());
    cmark_node *pooled_node = druvo::new_tree_node(CMARK_NODE_THEMATIC_BREAK);
    ASSERT_TRUE(cmark_node_append_child(pooled.document, pooled_node));
    EXPECT_EQ(render(pooled.document), "<p>pooled</p>\n<hr />\n");
}

}  // namespace
