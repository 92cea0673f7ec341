// The markers the advanced-tables tree pass leaves on table, row, cell and
// paragraph nodes and the table HTML pass reads back: one place for the
// contract between the two.
#pragma once

#include <string_view>

#include "cmark_compat.h"
#include "base/ascii.h"
#include "base/c_string.h"
#include "html/node_attributes.h"

namespace druvo::table_markers {

// Drop the element from the HTML (paragraph, row or cell).
inline constexpr std::string_view removed = "data-remove=\"true\"";
// The row belongs to the table footer.
inline constexpr std::string_view footer = "data-tfoot=\"true\"";
// The table's caption (escaped) follows up to the next quote.
inline constexpr std::string_view caption = "data-caption=\"";

inline bool has(cmark_node *node, std::string_view marker_name) {
    return node_attributes(node).find(marker_name) != std::string_view::npos;
}

inline bool is_removed(cmark_node *node) { return has(node, "data-remove"); }

inline std::string_view literal_of(cmark_node *node) {
    return view_or_empty(cmark_node_get_literal(node));
}

// A paragraph with no children, or whose first child is a text of white
// space only: a caption search passes over it.
inline bool is_blank_paragraph(cmark_node *node) {
    if (node == nullptr || cmark_node_get_type(node) != CMARK_NODE_PARAGRAPH) return false;
    cmark_node *first = cmark_node_first_child(node);
    return first == nullptr ||
           (cmark_node_get_type(first) == CMARK_NODE_TEXT && trim_c_space(literal_of(first)).empty());
}

}  // namespace druvo::table_markers
