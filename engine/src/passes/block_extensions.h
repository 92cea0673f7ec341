// Block extensions the conversion pipeline calls: tables of every kind,
// definition lists, fenced divs, callouts, Markdown inside HTML, code-fence
// attributes, syntax highlighting and the Quarto and Pandoc passes.
//
// Text passes take NUL-terminated text and return a malloc'd string, or NULL
// to keep the text. Passes not built yet are placeholders in block_stubs.cpp.
#pragma once

#include <string_view>

#include "cmark_compat.h"
#include "base/pass_result.h"
#include "druvo.h"

extern "C" {

typedef struct druvo_image_attribute_entry druvo_image_attribute_entry;

// Syntax extensions attached to the parser; NULL when not available. The
// caller frees each with cmark_syntax_extension_free once the parser and the
// tree are gone.
cmark_syntax_extension *create_math_extension(void);
cmark_syntax_extension *create_advanced_tables_extension(bool advanced_tables);

// Source passes.
// `includes`: whether the includes pass will read files (when not, an
// include shortcode stays as written).
char *druvo_preprocess_quarto_shortcodes(const char *text, bool verbose, bool unsafe,
                                         bool includes);
char *druvo_preprocess_py_callouts(const char *text);
void druvo_deflist_debug_touch(bool definition_lists);
char *druvo_preprocess_grid_tables(const char *text);
char *druvo_process_special_markers(const char *text);
char *druvo_process_inline_tables(const char *text);
char *druvo_preprocess_example_lists(const char *text);
char *druvo_preprocess_line_blocks(const char *text, bool unsafe);
char *druvo_preprocess_roman_lists(const char *text);
char *druvo_preprocess_quarto_strict_lists(const char *text);
char *druvo_process_inline_footnotes(const char *text);
char *druvo_process_inserts(const char *text);
char *druvo_process_sup_sub(const char *text);
char *druvo_process_relaxed_tables(const char *text);
char *druvo_process_relaxed_tables_with_progress(const char *text);
char *druvo_process_headerless_tables(const char *text);
char *druvo_process_definition_lists(const char *text, bool unsafe);
char *druvo_preprocess_raw_content(const char *text, bool unsafe);
char *druvo_preprocess_code_fence_attrs(const char *text);
char *druvo_preprocess_quarto_diagrams(const char *text, bool unsafe);
char *druvo_preprocess_quarto_callouts(const char *text);
char *druvo_process_fenced_divs(const char *text);
char *druvo_process_html_markdown(const char *text,
                                  const druvo_image_attribute_entry *image_attributes);

// Tree passes.
void druvo_process_callouts_in_tree(cmark_node *node, bool question_form);

// HTML passes.
char *druvo_postprocess_fenced_divs_html(const char *html);
// Returns new HTML, NULL, or `html` itself; the last two keep the HTML.
char *druvo_inject_table_attributes(const char *html, cmark_node *document, int mode);
// Returns new HTML, or NULL to keep it (nothing highlighted, or no tool).
char *druvo_apply_syntax_highlighting(const char *html, const char *tool, bool line_numbers,
                                      bool language_only, bool ansi, const char *theme);
// Whether `tool` ("pygments", "skylighting", "shiki") names a program on PATH.
bool druvo_syntax_highlighter_available(const char *tool);
char *druvo_postprocess_code_fence_attrs_html(const char *html);
char *druvo_postprocess_roman_lists_html(const char *html);
char *druvo_postprocess_quarto_xrefs_html(const char *html);

// Diagrams.
bool druvo_html_has_mermaid_diagram(const char *html);
const char *druvo_mermaid_script_tag(void);

}  // extern "C"

namespace druvo {

// The text the parser reads, for an advanced-tables extension to see how
// cells were written; it must outlive the parse.
void set_advanced_tables_source(cmark_syntax_extension *extension, std::string_view source);
// Whether the conversion turns shortcodes into emoji: then a cell's
// ":name:" of a known emoji keeps its colons instead of being aligned.
void set_advanced_tables_emoji(cmark_syntax_extension *extension, bool emoji);

// The table attributes of the tree written into the HTML; nothing when the
// HTML stays as it is.
PassResult inject_table_attributes(std::string_view html, cmark_node *document, int mode);

// The keys the keyboard shortcode marked in the text become <kbd> elements
// (their text alone for writers other than HTML).
void build_keyboard_keys(cmark_node *document);
// Whether the text the parser read holds such keys.
bool may_hold_keyboard_keys(std::string_view source);

}  // namespace druvo
