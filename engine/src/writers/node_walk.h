// One walk over a subtree for the writers: every node is entered, then its
// children when the visitor asks for them, then left. The walk follows the
// parent links instead of recursing, so a tree nested however deep (">" a
// hundred thousand times is a valid document) cannot exhaust the stack.
#pragma once

#include "cmark_compat.h"

namespace druvo {

// `visitor.enter(node)` returns whether the children are walked;
// `visitor.leave(node)` follows for every entered node, leaves included.
template <typename Visitor>
void walk_nodes(cmark_node *root, Visitor &visitor) {
    if (root == nullptr) return;
    cmark_node *node = root;
    for (;;) {
        cmark_node *child = visitor.enter(node) ? cmark_node_first_child(node) : nullptr;
        if (child != nullptr) {
            node = child;
            continue;
        }
        for (;;) {
            visitor.leave(node);
            if (node == root) return;
            cmark_node *next = cmark_node_next(node);
            if (next != nullptr) {
                node = next;
                break;
            }
            node = cmark_node_parent(node);
        }
    }
}

}  // namespace druvo
