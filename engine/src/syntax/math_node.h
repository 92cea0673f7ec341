// TeX math in the parsed tree, for every writer.
//
// Math is a custom inline node whose opening text is the finished HTML
// element (so the HTML writer needs nothing of its own); the functions here
// read the TeX back out of that element and make such a node, so the other
// writers and the readers of their formats all see the same thing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmark-gfm.h"

namespace druvo {

struct MathContent {
    bool display;     // $$...$$ rather than $...$
    std::string tex;  // the source between the dollars, as written
};

// The math `node` holds, or nothing for any other node.
std::optional<MathContent> math_of(cmark_node *node);

// A new math node (with the allocator of the tree being built), or nullptr
// when memory runs out.
cmark_node *make_math_node(bool display, std::string_view tex);

// The HTML element the math is written as.
std::string math_element_html(bool display, std::string_view tex);

}  // namespace druvo
