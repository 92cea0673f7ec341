// Footnotes whose content the parser kept as one literal block get that
// text parsed again as blocks.
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "cmark_compat.h"
#include "druvo.h"
#include "engine_test_support.h"
#include "syntax/advanced_footnotes.h"

extern "C" {
// The extension's name has no getter in the library's interface.
#include <cmark-gfm/syntax_extension.h>
}

namespace {

struct TreeDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};
using Tree = std::unique_ptr<cmark_node, TreeDeleter>;

cmark_node *leaf(cmark_node_type type, const char *literal) {
    cmark_node *node = cmark_node_new(type);
    cmark_node_set_literal(node, literal);
    return node;
}

cmark_node *paragraph(const char *text) {
    cmark_node *node = cmark_node_new(CMARK_NODE_PARAGRAPH);
    cmark_node_append_child(node, leaf(CMARK_NODE_TEXT, text));
    return node;
}

// A document holding one footnote definition with the given blocks.
Tree document_with_footnote(std::initializer_list<cmark_node *> blocks) {
    Tree document(cmark_node_new(CMARK_NODE_DOCUMENT));
    cmark_node *definition = cmark_node_new(CMARK_NODE_FOOTNOTE_DEFINITION);
    cmark_node_append_child(document.get(), definition);
    for (cmark_node *block : blocks) EXPECT_TRUE(cmark_node_append_child(definition, block));
    return document;
}

cmark_node *footnote_of(cmark_node *document) { return cmark_node_first_child(document); }

// The kinds of the footnote's blocks, e.g. "paragraph paragraph".
std::string block_kinds(cmark_node *document) {
    std::string kinds;
    for (cmark_node *block = cmark_node_first_child(footnote_of(document)); block != nullptr;
         block = cmark_node_next(block)) {
        if (!kinds.empty()) kinds += ' ';
        kinds += cmark_node_get_type_string(block);
    }
    return kinds;
}

TEST(AdvancedFootnotes, ReparsesLiteralsHoldingSeveralBlocks) {
    const struct {
        const char *literal;
        const char *kinds;
    } cases[] = {
        {"One\n\nTwo\n", "paragraph paragraph"},
        {"One\n\r\nTwo\n", "paragraph paragraph"},
        {"```\ncode\n```\n", "code_block"},
        {"~~~\ncode\n~~~\n", "code_block"},
        {"    code\n", "code_block"},
        {"- a\n- b\n", "list"},
        {"Intro\n+ a\n", "paragraph list"},
        {"12. a\n", "list"},
        // The blocks come in order, however many there are.
        {"# Title\n\nText\n\n> quote\n", "heading paragraph block_quote"},
    };
    for (const auto &c : cases) {
        Tree document = document_with_footnote({leaf(CMARK_NODE_HTML_BLOCK, c.literal)});
        EXPECT_EQ(druvo_process_advanced_footnotes(document.get()), document.get());
        EXPECT_EQ(block_kinds(document.get()), c.kinds) << c.literal;
    }
}

// Each literal would parse into something else, so a needless re-parse shows.
TEST(AdvancedFootnotes, KeepsLiteralsOfOneBlock) {
    const char *literals[] = {
        "One *two*\n",       // emphasis, not a list
        "One\n\n \n",        // nothing after the blank line
        "\n\nOne\n",         // nothing before it
        "  - a\n",           // the marker does not begin the line
        "1) a\n",            // only a dot after digits
        "   code\n",         // three spaces are not code
        "``code``\n",        // two backticks are not a fence
    };
    for (const char *literal : literals) {
        cmark_node *block = leaf(CMARK_NODE_HTML_BLOCK, literal);
        Tree document = document_with_footnote({block});
        druvo_process_advanced_footnotes(document.get());
        EXPECT_EQ(cmark_node_first_child(footnote_of(document.get())), block) << literal;
        EXPECT_EQ(block_kinds(document.get()), "html_block") << literal;
    }
}

TEST(AdvancedFootnotes, LeavesDefinitionsStartingWithParsedBlocks) {
    cmark_node *code = leaf(CMARK_NODE_CODE_BLOCK, "One\n\nTwo\n");
    Tree with_code = document_with_footnote({code});
    druvo_process_advanced_footnotes(with_code.get());
    EXPECT_EQ(cmark_node_first_child(footnote_of(with_code.get())), code);
    EXPECT_EQ(block_kinds(with_code.get()), "code_block");

    cmark_node *plain = paragraph("One");
    Tree with_paragraph = document_with_footnote({plain, leaf(CMARK_NODE_HTML_BLOCK, "a\n\nb\n")});
    druvo_process_advanced_footnotes(with_paragraph.get());
    EXPECT_EQ(cmark_node_first_child(footnote_of(with_paragraph.get())), plain);
    EXPECT_EQ(block_kinds(with_paragraph.get()), "paragraph html_block");

    EXPECT_EQ(druvo_process_advanced_footnotes(nullptr), nullptr);
    Tree empty = document_with_footnote({});
    druvo_process_advanced_footnotes(empty.get());
    EXPECT_EQ(block_kinds(empty.get()), "");
}

TEST(AdvancedFootnotes, BlocksAfterTheReparsedOneStay) {
    cmark_node *after = paragraph("After");
    Tree document = document_with_footnote({leaf(CMARK_NODE_HTML_BLOCK, "One\n\nTwo\n"), after});
    druvo_process_advanced_footnotes(document.get());
    EXPECT_EQ(block_kinds(document.get()), "paragraph paragraph paragraph");
    EXPECT_EQ(cmark_node_last_child(footnote_of(document.get())), after);
}

TEST(AdvancedFootnotes, ReparsedTextKnowsNoOtherExtension) {
    Tree document = document_with_footnote({leaf(CMARK_NODE_HTML_BLOCK, "One\n\n~~gone~~\n")});
    druvo_process_advanced_footnotes(document.get());
    cmark_node *second = cmark_node_last_child(footnote_of(document.get()));
    ASSERT_EQ(block_kinds(document.get()), "paragraph paragraph");
    cmark_node *text = cmark_node_first_child(second);
    EXPECT_EQ(cmark_node_get_type(text), CMARK_NODE_TEXT);
    EXPECT_STREQ(cmark_node_get_literal(text), "~~gone~~");
}

// Through the extension attached to a parser, as the pipeline does.
TEST(AdvancedFootnotes, ExtensionRunsAfterTheParse) {
    cmark_syntax_extension *extension = create_advanced_footnotes_extension();
    ASSERT_NE(extension, nullptr);
    EXPECT_STREQ(extension->name, "advanced_footnotes");
    auto parse = [&](const std::string &markdown) {
        cmark_parser *parser = cmark_parser_new(CMARK_OPT_FOOTNOTES);
        cmark_parser_attach_syntax_extension(parser, extension);
        cmark_parser_feed(parser, markdown.data(), markdown.size());
        Tree document(cmark_parser_finish(parser));
        cmark_parser_free(parser);
        return document;
    };

    // An HTML comment spanning a blank line qualifies, and the paragraph the
    // parser found after it stays.
    Tree comment = parse("Text[^1].\n\n[^1]: <!-- a\n\n    b -->\n\n    After.\n");
    cmark_node *definition = cmark_node_last_child(comment.get());
    ASSERT_EQ(cmark_node_get_type(definition), CMARK_NODE_FOOTNOTE_DEFINITION);
    cmark_node *first = cmark_node_first_child(definition);
    EXPECT_STREQ(cmark_node_get_literal(first), "<!-- a\n\nb -->\n");
    // The block comes from the second parse: its lines count from the literal.
    EXPECT_EQ(cmark_node_get_start_line(first), 1);
    cmark_node *after = cmark_node_next(first);
    ASSERT_NE(after, nullptr);
    EXPECT_STREQ(cmark_node_get_literal(cmark_node_first_child(after)), "After.");

    Tree plain = parse("No footnotes.\n");
    EXPECT_EQ(cmark_node_get_type(cmark_node_first_child(plain.get())), CMARK_NODE_PARAGRAPH);

    cmark_syntax_extension_free(cmark_get_default_mem_allocator(), extension);
}

TEST(AdvancedFootnotes, ConversionKeepsEveryBlockOfTheFootnote) {
    const std::string html = druvo::testing::convert(
        "Text[^1].\n\n[^1]: <!-- a\n\n    b -->\n\n    After.\n\n    Last.\n", DRUVO_MODE_UNIFIED);
    EXPECT_NE(html.find("<li id=\"fn-1\">\n<!-- a\n\nb -->\n<p>After.</p>\n<p>Last. <a href=\"#fnref-1\""),
              std::string::npos)
        << html;
}

}  // namespace
