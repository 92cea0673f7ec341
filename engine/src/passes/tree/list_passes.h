// Tree passes over lists that the pipeline runs after parsing.
#pragma once

#include "cmark_compat.h"

namespace druvo {

// Adjacent lists of different kinds become one: each list takes the items of
// the following lists of the other kind, up to the first sibling that is not
// a list; lists of its own kind in between are passed over.
void merge_mixed_lists(cmark_node *root);

// A list whose item begins with a paragraph directly followed by a list is
// made tight.
void tighten_nested_lists(cmark_node *root);

}  // namespace druvo
