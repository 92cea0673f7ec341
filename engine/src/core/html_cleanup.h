// Clean-up passes over rendered HTML. Each takes NUL-terminated HTML and
// returns a new string, or NULL to keep the HTML as it was.
#pragma once

#include "cmark_compat.h"

#include <string_view>

#include "core/pass_result.h"

namespace druvo {

// The pipeline's form of some of the passes below, on its own strings: no
// result when the HTML stays as it is (or memory ran out part way), so that
// nothing is copied then.
PassResult inject_header_ids_pass(std::string_view html, cmark_node *document, bool anchors,
                                  int id_format);
PassResult clean_tag_spacing_pass(std::string_view html);
PassResult collapse_intertag_newlines_pass(std::string_view html);
PassResult remove_table_blank_lines_pass(std::string_view html);
PassResult remove_table_separator_rows_pass(std::string_view html);
PassResult convert_relaxed_table_headers_pass(std::string_view html);

}  // namespace druvo

extern "C" {

// Ids on heading tags (or anchor elements after them) from the tree's headings.
char *druvo_inject_header_ids(const char *html, cmark_node *document, int generate_ids,
                              int anchors, int id_format);
// White-space runs inside opening tags collapsed to one space.
char *druvo_clean_html_tag_spacing(const char *html);
// Blank runs between tags reduced to one or two line feeds.
char *druvo_collapse_intertag_newlines(const char *html);
// Header rows of relaxed tables made body rows; empty header rows dropped.
char *druvo_convert_relaxed_table_headers(const char *html);
// Blank lines inside tables removed.
char *druvo_remove_table_blank_lines(const char *html);
// Rows of dashes, colons and bars inside tables removed.
char *druvo_remove_table_separator_rows(const char *html);
// Heading levels shifted so that h1 becomes h<base_level>.
char *druvo_adjust_header_levels(const char *html, int base_level);
// Curly quotes replaced by the marks of a language.
char *druvo_adjust_quote_language(const char *html, const char *language);
// ARIA roles, labels and caption ids on tables of contents and table figures.
char *druvo_apply_aria_labels(const char *html, cmark_node *document);

}  // extern "C"
