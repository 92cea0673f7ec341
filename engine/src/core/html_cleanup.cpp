// Placeholders until the clean-up passes are built: each keeps the HTML.
#include "core/html_cleanup.h"

extern "C" {
// The tree is not read and no memory is allocated, so the caller keeps using its own HTML string.
char *druvo_inject_header_ids(const char *, cmark_node *, int, int, int) { return nullptr; }
char *druvo_clean_html_tag_spacing(const char *) { return nullptr; }
char *druvo_collapse_intertag_newlines(const char *) { return nullptr; }
char *druvo_convert_relaxed_table_headers(const char *) { return nullptr; }
char *druvo_remove_table_blank_lines(const char *) { return nullptr; }
char *druvo_remove_table_separator_rows(const char *) { return nullptr; }
// base_level has no effect here: with 3, an h1 still stays an h1.
char *druvo_adjust_header_levels(const char *, int) { return nullptr; }
char *druvo_adjust_quote_language(const char *, const char *) { return nullptr; }
char *druvo_apply_aria_labels(const char *, cmark_node *) { return nullptr; }
}
