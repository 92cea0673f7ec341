// HTML rendering that carries the attribute text kept in node user data into
// the opening tag of its own node.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmark_compat.h"
#include "druvo.h"

namespace druvo {

// The same, rendering with a parser's syntax extensions so that those that
// filter output (GFM's tag filter) act too; `extensions` may be NULL.
char *render_html_with_attributes(cmark_node *document, int cmark_options,
                                  cmark_llist *extensions);

// The HTML of the tree, with the attribute text of its nodes, as a string;
// nothing when rendering failed. With `table_marks` every table of the tree
// is preceded by a mark, table_mark_prefix(document) and the table's place
// among the tree's tables then '\x03', which the table pass reads and takes
// out: the author's raw tables never carry one. A paragraph of the tree
// right before or after a table (a caption the pass may drop) is preceded
// by table_mark_prefix(document), "p" and '\x03' the same way.
std::optional<std::string> render_html_string(cmark_node *document, int cmark_options,
                                              cmark_llist *extensions, bool table_marks);
std::string table_mark_prefix(cmark_node *document);

}  // namespace druvo
