// Placeholders for block extensions that are not built yet: each keeps the
// text, attaches no syntax and finds nothing.
#include "blocks/block_extensions.h"

extern "C" {


char *druvo_preprocess_quarto_shortcodes(const char *, bool, bool) { return nullptr; }
void druvo_deflist_debug_touch(bool) {}
char *druvo_process_special_markers(const char *) { return nullptr; }
char *druvo_preprocess_example_lists(const char *) { return nullptr; }
char *druvo_preprocess_line_blocks(const char *, bool) { return nullptr; }
char *druvo_preprocess_roman_lists(const char *) { return nullptr; }
char *druvo_preprocess_quarto_strict_lists(const char *) { return nullptr; }
char *druvo_process_sup_sub(const char *) { return nullptr; }
char *druvo_preprocess_raw_content(const char *, bool) { return nullptr; }
char *druvo_preprocess_quarto_diagrams(const char *, bool) { return nullptr; }


char *druvo_postprocess_roman_lists_html(const char *) { return nullptr; }
char *druvo_postprocess_quarto_xrefs_html(const char *) { return nullptr; }

bool druvo_html_has_mermaid_diagram(const char *) { return false; }
const char *druvo_mermaid_script_tag(void) { return ""; }

}  // extern "C"
