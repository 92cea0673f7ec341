#include "syntax/advanced_footnotes.h"

#include <memory>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "pipeline/parse_memory.h"
#include "base/tree_walk.h"

namespace druvo {

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_type(cmark_node *node, cmark_node_type type) { return cmark_node_get_type(node) == type; }

// Whether a literal holds more than one block: a blank line between
// non-white text, indented code, a fence, or a list item.
bool holds_several_blocks(std::string_view literal) {
    const size_t first_text = [&] {
        for (size_t i = 0; i < literal.size(); ++i) {
            if (!is_c_space(literal[i])) return i;
        }
        return npos;
    }();
    if (first_text == npos) return false;

    // The first blank line after the text decides: a later one can only have
    // less text after it.
    const size_t lf_lf = literal.find("\n\n", first_text);
    const size_t lf_cr_lf = literal.find("\n\r\n", first_text);
    const size_t blank = lf_lf < lf_cr_lf ? lf_lf : lf_cr_lf;
    if (blank != npos) {
        for (size_t i = blank; i < literal.size(); ++i) {
            if (!is_c_space(literal[i])) return true;
        }
    }

    if (literal.find("```") != npos || literal.find("~~~") != npos) return true;

    for (size_t line = 0; line < literal.size();) {
        const std::string_view rest = literal.substr(line);
        if (rest.starts_with("    ")) return true;
        if (rest[0] == '*' || rest[0] == '+' || rest[0] == '-') return true;
        size_t digits = 0;
        while (digits < rest.size() && is_ascii_digit(rest[digits])) ++digits;
        if (digits > 0 && digits < rest.size() && rest[digits] == '.') return true;
        const size_t end = literal.find('\n', line);
        if (end == npos) break;
        line = end + 1;
    }
    return false;
}

// The literal of a definition's first block when it should be parsed again;
// empty when the definition stays as it is.
std::string_view literal_to_reparse(cmark_node *first) {
    if (first == nullptr) return {};
    switch (cmark_node_get_type(first)) {
        case CMARK_NODE_BLOCK_QUOTE:
        case CMARK_NODE_LIST:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_PARAGRAPH: return {};
        default: break;
    }
    const char *literal = cmark_node_get_literal(first);
    if (literal == nullptr) return {};
    const std::string_view text(literal);
    return holds_several_blocks(text) ? text : std::string_view{};
}

struct ParserDeleter {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

// Parses the first block's literal again, with footnotes and nothing else,
// and puts the blocks in its place. Only that block is replaced: blocks the
// parser already found after it belong to the footnote as well.
void reparse_first_block(cmark_node *definition) {
    cmark_node *first = cmark_node_first_child(definition);
    const std::string_view literal = literal_to_reparse(first);
    if (literal.empty()) return;

    const std::unique_ptr<cmark_parser, ParserDeleter> parser(
        new_tree_parser(CMARK_OPT_FOOTNOTES));
    if (!parser) return;
    cmark_parser_feed(parser.get(), literal.data(), literal.size());
    const std::unique_ptr<cmark_node, NodeDeleter> reparsed(cmark_parser_finish(parser.get()));
    if (!reparsed) return;

    while (cmark_node *block = cmark_node_first_child(reparsed.get())) {
        cmark_node_unlink(block);
        if (cmark_node_insert_before(first, block) == 0) cmark_node_free(block);
    }
    cmark_node_free(first);  // unlinks it as well
}

}  // namespace

}  // namespace druvo

extern "C" {

cmark_node *druvo_process_advanced_footnotes(cmark_node *document) {
    if (document == nullptr) return nullptr;
    try {
        // Collected first, so that blocks put in by a re-parse are not visited.
        std::vector<cmark_node *> definitions;
        for (cmark_node *node = document; node != nullptr;) {
            const bool definition = druvo::is_type(node, CMARK_NODE_FOOTNOTE_DEFINITION);
            if (definition) definitions.push_back(node);
            node = druvo::next_in_walk(node, document, !definition && druvo::may_hold_blocks(node));
        }
        for (cmark_node *definition : definitions) druvo::reparse_first_block(definition);
    } catch (...) {
        // Out of memory: the definitions not reached keep their content.
    }
    return document;
}

cmark_node *advanced_footnotes_postprocess(cmark_syntax_extension *, cmark_parser *,
                                           cmark_node *document) {
    // The parser moves every referenced definition to the end of the document
    // and drops the others, so without one there the tree has none.
    cmark_node *last = document != nullptr ? cmark_node_last_child(document) : nullptr;
    if (last == nullptr || !druvo::is_type(last, CMARK_NODE_FOOTNOTE_DEFINITION)) return document;
    return druvo_process_advanced_footnotes(document);
}

cmark_syntax_extension *create_advanced_footnotes_extension(void) {
    cmark_syntax_extension *extension = cmark_syntax_extension_new("advanced_footnotes");
    if (extension == nullptr) return nullptr;
    cmark_syntax_extension_set_postprocess_func(extension, advanced_footnotes_postprocess);
    return extension;
}

}  // extern "C"
