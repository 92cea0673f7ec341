#include "passes/tree/list_passes.h"

#include <functional>
#include <vector>

#include "base/tree_walk.h"

namespace druvo {

namespace {

// Visits every block below and including `root` that may hold blocks (lists
// live only there), children before their parent. Iterative so that deeply
// nested documents cannot exhaust the stack; the next sibling is looked up
// only after a node was visited, so a visit may remove the siblings that
// follow it.
void walk_children_first(cmark_node *root, const std::function<void(cmark_node *)> &visit) {
    struct Frame {
        cmark_node *node;
        cmark_node *child;
        bool started;
    };
    std::vector<Frame> stack{{root, nullptr, false}};
    while (!stack.empty()) {
        Frame &frame = stack.back();
        cmark_node *next = frame.started               ? cmark_node_next(frame.child)
                           : may_hold_blocks(frame.node) ? cmark_node_first_child(frame.node)
                                                         : nullptr;
        frame.started = true;
        frame.child = next;
        if (next != nullptr) {
            stack.push_back({next, nullptr, false});
            continue;
        }
        cmark_node *done = frame.node;
        stack.pop_back();
        visit(done);
    }
}

bool is_list(cmark_node *node) {
    return node != nullptr && cmark_node_get_type(node) == CMARK_NODE_LIST;
}

void absorb_following_lists(cmark_node *list);

// Moves every item of `other` to the end of `list` and frees `other`. The
// items have not been visited yet, so their nested lists are merged first.
void move_items(cmark_node *list, cmark_node *other) {
    cmark_node *item = cmark_node_first_child(other);
    while (item != nullptr) {
        cmark_node *next_item = cmark_node_next(item);
        walk_children_first(item, [](cmark_node *node) {
            if (is_list(node)) absorb_following_lists(node);
        });
        cmark_node_unlink(item);
        cmark_node_append_child(list, item);
        item = next_item;
    }
    cmark_node_free(other);
}

void absorb_following_lists(cmark_node *list) {
    // A list takes the lists of the other kind right after it. A list of its
    // own kind ends the run and takes its own followers when it is visited:
    // items are never moved past it, so they stay in the order written.
    const cmark_list_type kind = cmark_node_get_list_type(list);
    cmark_node *sibling = cmark_node_next(list);
    while (is_list(sibling) && cmark_node_get_list_type(sibling) != kind) {
        cmark_node *after = cmark_node_next(sibling);
        move_items(list, sibling);
        sibling = after;
    }
}

bool item_begins_with_paragraph_then_list(cmark_node *item) {
    cmark_node *first = cmark_node_first_child(item);
    return first != nullptr && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH &&
           is_list(cmark_node_next(first));
}

// Paragraphs next to each other in an item would run together once the list
// is tight: their text has no tag between it then.
bool item_has_adjacent_paragraphs(cmark_node *item) {
    for (cmark_node *child = cmark_node_first_child(item); child != nullptr;
         child = cmark_node_next(child)) {
        cmark_node *next = cmark_node_next(child);
        if (cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH && next != nullptr &&
            cmark_node_get_type(next) == CMARK_NODE_PARAGRAPH) {
            return true;
        }
    }
    return false;
}

}  // namespace

void merge_mixed_lists(cmark_node *root) {
    if (root == nullptr) return;
    walk_children_first(root, [](cmark_node *node) {
        if (is_list(node)) absorb_following_lists(node);
    });
}

void tighten_nested_lists(cmark_node *root) {
    if (root == nullptr) return;
    walk_children_first(root, [](cmark_node *node) {
        if (!is_list(node)) return;
        bool nested = false;
        for (cmark_node *item = cmark_node_first_child(node); item != nullptr;
             item = cmark_node_next(item)) {
            if (item_has_adjacent_paragraphs(item)) return;
            nested = nested || item_begins_with_paragraph_then_list(item);
        }
        if (nested) cmark_node_set_list_tight(node, 1);
    });
}

}  // namespace druvo
