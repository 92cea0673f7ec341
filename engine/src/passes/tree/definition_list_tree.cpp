// Definition lists in the parsed tree: the text pass (definition_lists.cpp)
// left a term as a paragraph, a definition as a one-item bullet list, and
// HTML comments where a list opens, where a term or definition needs
// marking off from what is before it, and where a list must end. Here they
// become custom blocks that render as <dl>, <dt> and <dd>. A term, and a
// definition that is one paragraph, are written inline (<dd>text</dd>); a
// definition of several blocks holds them as blocks.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "passes/source/definition_lists.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "html/node_attributes.h"
#include "pipeline/parse_memory.h"
#include "base/tree_walk.h"
#include "passes/source/inline_attribute_lists.h"

namespace druvo {

namespace {

enum class Marker { none, open, term, definition, close };

Marker marker_of(cmark_node *node, std::string_view token) {
    if (cmark_node_get_type(node) != CMARK_NODE_HTML_BLOCK) return Marker::none;
    std::string_view literal = trim_c_space(view_or_empty(cmark_node_get_literal(node)));
    if (!literal.starts_with("<!--") || !literal.ends_with("-->") || literal.size() < 7) {
        return Marker::none;
    }
    literal = literal.substr(4, literal.size() - 7);
    if (literal.starts_with('/')) return literal.substr(1) == token ? Marker::close : Marker::none;
    if (!literal.starts_with(token)) return Marker::none;
    literal.remove_prefix(token.size());
    if (literal.empty()) return Marker::open;
    if (literal == " dt") return Marker::term;
    if (literal == " dd") return Marker::definition;
    return Marker::none;
}

cmark_node *custom_node(cmark_node_type type, const char *enter, const char *exit) {
    cmark_node *node = new_tree_node(type);
    if (node == nullptr) throw std::bad_alloc();
    cmark_node_set_on_enter(node, enter);
    cmark_node_set_on_exit(node, exit);
    return node;
}

void move_children(cmark_node *from, cmark_node *to) {
    while (cmark_node *child = cmark_node_first_child(from)) cmark_node_append_child(to, child);
}

// A term or definition made final: one paragraph (or nothing) is written
// inline between the tags, other blocks between tags of their own lines.
void finish_entry(cmark_node *entry, bool term) {
    if (entry == nullptr) return;
    const char *open = term ? "<dt>" : "<dd>";
    const char *close = term ? "</dt>" : "</dd>";
    cmark_node *only = cmark_node_first_child(entry);
    if (only == nullptr) {
        cmark_node_append_child(entry, custom_node(CMARK_NODE_CUSTOM_INLINE, open, close));
        return;
    }
    // The paragraph itself becomes the tags around its inlines, which point
    // into its text.
    if (cmark_node_next(only) == nullptr && cmark_node_get_type(only) == CMARK_NODE_PARAGRAPH &&
        node_attributes(only).empty() && cmark_node_set_type(only, CMARK_NODE_CUSTOM_INLINE)) {
        cmark_node_set_on_enter(only, open);
        cmark_node_set_on_exit(only, close);
        return;
    }
    cmark_node_set_on_enter(entry, open);
    cmark_node_set_on_exit(entry, close);
}

// A paragraph that is a brace list alone ("{: .terms}"): its attribute text.
std::string attribute_paragraph(cmark_node *paragraph, const druvo_ald *definitions) {
    if (paragraph == nullptr || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) return {};
    cmark_node *text = cmark_node_first_child(paragraph);
    if (text == nullptr || cmark_node_get_type(text) != CMARK_NODE_TEXT ||
        cmark_node_next(text) != nullptr) {
        return {};
    }
    const char *literal = cmark_node_get_literal(text);
    const std::string_view list = trim_c_space(view_or_empty(literal));
    if (list.size() < 3 || list[0] != '{' || std::string_view("#.:").find(list[1]) == std::string_view::npos ||
        list.find('}') != list.size() - 1) {
        return {};
    }
    druvo_attributes *attributes = nullptr;
    if (!parse_ial_with_definitions(literal, &attributes, definitions)) return {};
    CString html(attributes_to_html(attributes));
    druvo_free_attributes(attributes);
    return html ? std::string(html.get()) : std::string();
}

// Builds the list that `open` (an open marker) starts from the blocks after
// it: a term (the first block after the open marker or a term marker), then
// definitions (each item of the lists that follow, or an empty one after a
// definition marker). The list ends at its close marker, or at the first
// block after its definitions that is none of these.
void build_list(cmark_node *open, std::string_view token, const druvo_ald *definitions,
                bool attribute_lists) {
    cmark_node *list = custom_node(CMARK_NODE_CUSTOM_BLOCK, "<dl>", "</dl>");
    cmark_node_insert_before(open, list);
    cmark_node *node = cmark_node_next(open);
    cmark_node_free(open);
    cmark_node *entry = nullptr;
    bool entry_is_term = false;
    bool term_expected = true;
    bool entry_fresh = false;  // a definition marker's entry, no item in it yet
    const auto start_entry = [&](bool term) {
        finish_entry(entry, entry_is_term);
        entry = custom_node(CMARK_NODE_CUSTOM_BLOCK, "", "");
        cmark_node_append_child(list, entry);
        entry_is_term = term;
    };
    for (; node != nullptr;) {
        cmark_node *next = cmark_node_next(node);
        const Marker marker = marker_of(node, token);
        if (marker == Marker::open) break;
        if (marker == Marker::close) {
            cmark_node_free(node);
            break;
        }
        if (marker == Marker::term || marker == Marker::definition) {
            finish_entry(entry, entry_is_term);
            entry = nullptr;
            term_expected = marker == Marker::term;
            if (marker == Marker::definition) start_entry(false);
            entry_fresh = marker == Marker::definition;
            cmark_node_free(node);
        } else if (cmark_node_get_type(node) == CMARK_NODE_LIST) {
            for (cmark_node *item = cmark_node_first_child(node); item != nullptr;
                 item = cmark_node_next(item)) {
                if (!entry_fresh) start_entry(false);
                entry_fresh = false;
                move_children(item, entry);
            }
            cmark_node_free(node);
            term_expected = false;
        } else if (term_expected) {
            start_entry(true);
            cmark_node_append_child(entry, node);
            term_expected = false;
            entry_fresh = false;
        } else if (entry_fresh) {
            // A definition whose line the parser read as another block ("- ---").
            cmark_node_append_child(entry, node);
            entry_fresh = false;
        } else {
            break;  // what follows the list
        }
        node = next;
    }
    finish_entry(entry, entry_is_term);
    if (!attribute_lists) return;
    cmark_node *after = cmark_node_next(list);
    const std::string attributes = attribute_paragraph(after, definitions);
    if (attributes.empty()) return;
    cmark_node_set_on_enter(list, ("<dl " + attributes + ">").c_str());
    cmark_node_free(after);
}

std::vector<cmark_node *> markers_in(cmark_node *document, std::string_view token,
                                     bool open_only) {
    std::vector<cmark_node *> found;
    for (cmark_node *node = document; node != nullptr;
         node = next_in_walk(node, document, may_hold_blocks(node))) {
        const Marker marker = marker_of(node, token);
        if (marker != Marker::none && (!open_only || marker == Marker::open)) {
            found.push_back(node);
        }
    }
    return found;
}

}  // namespace

void build_definition_lists(cmark_node *document, std::string_view token,
                            const druvo_ald *definitions, bool attribute_lists) {
    if (document == nullptr || token.empty()) return;
    try {
        for (cmark_node *open : markers_in(document, token, true)) {
            build_list(open, token, definitions, attribute_lists);
        }
        // Markers the parser put where no list could take them.
        for (cmark_node *stray : markers_in(document, token, false)) cmark_node_free(stray);
    } catch (...) {
        // Out of memory part way: what was built stays, the rest as parsed.
    }
}

bool is_definition_list(cmark_node *node) {
    if (node == nullptr || cmark_node_get_type(node) != CMARK_NODE_CUSTOM_BLOCK) return false;
    const std::string_view enter = view_or_empty(cmark_node_get_on_enter(node));
    return enter == "<dl>" || enter.starts_with("<dl ");
}

std::string definition_list_html(cmark_node *node, bool unsafe) {
    CString html(cmark_render_html_with_mem(node, unsafe ? CMARK_OPT_UNSAFE : CMARK_OPT_DEFAULT,
                                            nullptr, cmark_get_default_mem_allocator()));
    return html ? std::string(html.get()) : std::string();
}

std::vector<std::string> definition_list_groups_html(cmark_node *list, bool unsafe) {
    std::vector<std::string> groups;
    bool definitions = false;  // the last group has its <dd> open
    const auto close_group = [&] {
        if (!groups.empty()) groups.back() += definitions ? "</dd>\n" : "<dd></dd>\n";
        definitions = false;
    };
    for (cmark_node *entry = cmark_node_first_child(list); entry != nullptr;
         entry = cmark_node_next(entry)) {
        std::string html(trim_c_space(definition_list_html(entry, unsafe)));
        const bool term = html.starts_with("<dt>");
        if (term || groups.empty()) {
            close_group();
            groups.emplace_back(term ? html + "\n" : "<dt></dt>\n");
            if (term) continue;
        }
        if (html.starts_with("<dd>")) html.erase(0, 4);
        if (html.ends_with("</dd>")) html.resize(html.size() - 5);
        groups.back() += definitions ? "\n" : "<dd>";
        groups.back() += html;
        definitions = true;
    }
    close_group();
    return groups;
}

}  // namespace druvo
