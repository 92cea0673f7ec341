// The attribute string a tree pass leaves on a node (its user data), such as
// `class="x" id="y"`; the HTML renderer writes it into the node's opening tag.
#pragma once

#include <string>
#include <string_view>

#include "cmark_compat.h"

namespace druvo {

// The node's attribute string; empty when it has none.
std::string_view node_attributes(cmark_node *node);

// Replaces the node's attribute string by a copy of `attributes`; the node
// owns the copy and frees it with the tree. False when memory runs out (the
// node keeps its old string).
bool set_node_attributes(cmark_node *node, std::string_view attributes);

// Frees the attribute text of every node under `root` (which lives in the C
// library's memory, whatever the nodes' allocator), for a tree that goes
// without being freed node by node.
void free_attribute_strings(cmark_node *root);

// Whether attribute text such as `id="a" class="b"` holds the attribute `name`.
bool has_attribute(std::string_view attributes, std::string_view name);

// `overlay` laid over `base`, both attribute text: an attribute of the
// overlay replaces the base's one of the same name in its place, classes are
// joined (base first), new attributes follow; single spaces between them.
std::string merged_attribute_text(std::string_view base, std::string_view overlay);

// Lays `overlay` over the node's attribute string (see merged_attribute_text),
// so that what other passes left there (captions, markers) stays.
bool merge_node_attributes(cmark_node *node, std::string_view overlay);

}  // namespace druvo
