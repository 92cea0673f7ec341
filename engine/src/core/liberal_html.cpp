/*
 * Repairs a parsed tree in which raw HTML nodes were made from ordinary text containing "<". A
 * cheap scan of the source text can tell a caller whether the repair is worth running. The repair
 * first collects the suspect nodes, then parses each one's text again in a separate document
 * without the liberal tag option, and moves the resulting inlines to where the node stood. The
 * second document lives for one replacement only, so strings are copied before it goes.
 */
#include "core/liberal_html.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/parse_memory.h"

namespace druvo {
namespace {

// Looks at no more than the first three characters. "<b", "</b", "<!" and "<?" pass as tags, while
// "< y", "<<a" and "</3" do not. Text too short to decide, such as a lone "<", also counts as a
// tag and is left alone.
bool begins_like_a_tag(std::string_view html) {
    if (html.size() < 2 || html[0] != '<') return true;  // not ours to judge
    const char next = html[1];
    if (is_ascii_alpha(next) || next == '!' || next == '?') return true;
    return next == '/' && html.size() > 2 && is_ascii_alpha(html[2]);
}

// Gathers the nodes in document order without touching them. Inline HTML nodes are leaves, so
// replacing and freeing one later leaves the other collected pointers valid.
std::vector<cmark_node *> text_taken_for_tags(cmark_node *root) {
    std::vector<cmark_node *> found;
    cmark_iter *iter = cmark_iter_new(root);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter)) {
        cmark_node *node = cmark_iter_get_node(iter);
        if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_HTML_INLINE) {
            continue;
        }
        const char *literal = cmark_node_get_literal(node);
        if (literal != nullptr && !begins_like_a_tag(literal)) found.push_back(node);
    }
    cmark_iter_free(iter);
    return found;
}

struct DocumentDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};
struct ParserDeleter {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};

// `html` read as a paragraph's inlines: the escaped "<" in front keeps the
// line a paragraph and gives what follows the character it followed.
std::unique_ptr<cmark_node, DocumentDeleter> reparse(std::string_view html, cmark_parser *parser,
                                                     int parser_options) {
    // Clearing the liberal option is what makes the second reading differ; with it set, the same
    // text would be taken for a tag again.
    std::unique_ptr<cmark_parser, ParserDeleter> strict(
        new_tree_parser(parser_options & ~CMARK_OPT_LIBERAL_HTML_TAG));
    if (!strict) return nullptr;
    // Without the same extensions, their syntax inside the recovered text would stay plain text.
    for (cmark_llist *item = cmark_parser_get_syntax_extensions(parser); item != nullptr;
         item = item->next) {
        cmark_parser_attach_syntax_extension(strict.get(),
                                             static_cast<cmark_syntax_extension *>(item->data));
    }
    // The first character is dropped and written back escaped: "< y and y >" is fed as "\< y and y
    // >" and a newline. Callers pass text that starts with "<", which holds for what
    // text_taken_for_tags collects.
    std::string text = "\\<";
    text.append(html.substr(1)).push_back('\n');
    cmark_parser_feed(strict.get(), text.data(), text.size());
    return std::unique_ptr<cmark_node, DocumentDeleter>(cmark_parser_finish(strict.get()));
}

// Inline nodes point into the text of the paragraph they were read from;
// moved to another tree, they need copies of their own before that
// paragraph is freed.
void copy_strings_into(cmark_node *subtree) {
    cmark_iter *iter = cmark_iter_new(subtree);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter)) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node *node = cmark_iter_get_node(iter);
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE: {
                const char *literal = cmark_node_get_literal(node);
                // The temporary string holds the text apart from the node while the node's own
                // storage is being replaced. A null literal becomes an empty one.
                cmark_node_set_literal(node, std::string(literal != nullptr ? literal : "").c_str());
                break;
            }
            case CMARK_NODE_LINK:
            case CMARK_NODE_IMAGE: {
                const char *url = cmark_node_get_url(node);
                const char *title = cmark_node_get_title(node);
                cmark_node_set_url(node, std::string(url != nullptr ? url : "").c_str());
                cmark_node_set_title(node, std::string(title != nullptr ? title : "").c_str());
                break;
            }
            default: break;
        }
    }
    cmark_iter_free(iter);
}

}  // namespace

// Three characters are enough for each test, because begins_like_a_tag reads nothing beyond the
// third. The search resumes one character later, so in "<<a" the first "<" already gives true.
bool may_hold_text_taken_for_tags(std::string_view text) {
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (!begins_like_a_tag(text.substr(at, 3))) return true;
    }
    return false;
}

void restore_text_taken_for_tags(cmark_node *root, cmark_parser *parser, int parser_options) {
    if (root == nullptr || (parser_options & CMARK_OPT_LIBERAL_HTML_TAG) == 0) return;
    // Replaced after the walk: the iterator must not see the tree change.
    for (cmark_node *node : text_taken_for_tags(root)) {
        const auto document = reparse(cmark_node_get_literal(node), parser, parser_options);
        cmark_node *paragraph = document ? cmark_node_first_child(document.get()) : nullptr;
        // If the second reading gives no paragraph, the raw HTML node stays as it was.
        if (paragraph == nullptr || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) {
            continue;
        }
        // Taking the first child each time and inserting it before the node keeps the order.
        // Unlinking also advances the loop, since the next child then becomes the first.
        while (cmark_node *inline_node = cmark_node_first_child(paragraph)) {
            cmark_node_unlink(inline_node);
            copy_strings_into(inline_node);
            cmark_node_insert_before(node, inline_node);
        }
        // The node marks the insertion point, so it can go only after the last inline is in place.
        cmark_node_free(node);
    }
}

}  // namespace druvo
