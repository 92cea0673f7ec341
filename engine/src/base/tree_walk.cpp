#include "base/tree_walk.h"

#include <string>
#include <string_view>

namespace druvo {

bool may_hold_blocks(cmark_node *node) {
    const cmark_node_type type = cmark_node_get_type(node);
    if ((type & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_INLINE) return false;
    switch (type) {
        case CMARK_NODE_PARAGRAPH:
        case CMARK_NODE_HEADING:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_THEMATIC_BREAK: return false;
        default: return true;
    }
}

cmark_node *next_in_walk(cmark_node *node, cmark_node *root, bool enter) {
    if (cmark_node *child = enter ? cmark_node_first_child(node) : nullptr) return child;
    while (node != root && cmark_node_next(node) == nullptr) node = cmark_node_parent(node);
    return node == root ? nullptr : cmark_node_next(node);
}

std::vector<cmark_node *> headings_in(cmark_node *root) {
    std::vector<cmark_node *> headings;
    for (cmark_node *node = root; node != nullptr;
         node = next_in_walk(node, root, may_hold_blocks(node))) {
        if (cmark_node_get_type(node) == CMARK_NODE_HEADING) headings.push_back(node);
    }
    return headings;
}

void drop_closing_hashes(cmark_node *heading, cmark_node *text) {
    if (cmark_node_get_type(heading) != CMARK_NODE_HEADING || cmark_node_parent(text) != heading ||
        cmark_node_get_type(text) != CMARK_NODE_TEXT || cmark_node_next(text) != nullptr ||
        cmark_node_get_start_line(heading) != cmark_node_get_end_line(heading)) {
        return;
    }
    const char *literal = cmark_node_get_literal(text);
    std::string_view kept = literal != nullptr ? literal : "";
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
    const size_t run = kept.size() - (kept.find_last_not_of('#') + 1);
    if (run == 0) return;
    kept.remove_suffix(run);
    const bool spaced = !kept.empty() && (kept.back() == ' ' || kept.back() == '\t');
    if (!spaced && !(kept.empty() && cmark_node_previous(text) == nullptr)) return;
    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\t')) kept.remove_suffix(1);
    cmark_node_set_literal(text, std::string(kept).c_str());
}

}  // namespace druvo
