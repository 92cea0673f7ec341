// The attribute string a tree pass leaves on a node (its user data), such as
// `class="x" id="y"`; the HTML renderer writes it into the node's opening tag.
#pragma once

#include <string_view>

#include "cmark_compat.h"

namespace druvo {

// The node's attribute string; empty when it has none.
std::string_view node_attributes(cmark_node *node);

// Replaces the node's attribute string by a copy of `attributes`; the node
// owns the copy and frees it with the tree. False when memory runs out (the
// node keeps its old string).
bool set_node_attributes(cmark_node *node, std::string_view attributes);

}  // namespace druvo
