// Walks over the parsed tree that only need some kinds of block.
#pragma once

#include <vector>

#include "cmark_compat.h"

namespace druvo {

// Whether a node may hold blocks: leaf blocks (paragraphs, headings, code,
// HTML, rules) and inlines hold none, so block walks need not enter them.
bool may_hold_blocks(cmark_node *node);

// The headings under `root`, in document order. Only blocks that may hold
// other blocks are entered, so the inline content of paragraphs, headings
// and table cells (most of a tree) is never visited.
std::vector<cmark_node *> headings_in(cmark_node *root);

}  // namespace druvo
