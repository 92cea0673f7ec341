// HTML rendering that carries the attribute text kept in node user data into
// the matching opening tags.
#pragma once

#include "cmark_compat.h"

extern "C" {

// Renders the document and injects each node's attribute string; NULL for a
// NULL document or when the library renderer fails.
char *druvo_render_html_with_attributes(cmark_node *document, int cmark_options);

}  // extern "C"

namespace druvo {

// The same, rendering with a parser's syntax extensions so that those that
// filter output (GFM's tag filter) act too; `extensions` may be NULL.
char *render_html_with_attributes(cmark_node *document, int cmark_options,
                                  cmark_llist *extensions);

}  // namespace druvo
