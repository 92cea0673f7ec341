// Clean-up passes over rendered HTML. Each takes NUL-terminated HTML and
// returns a new string, or NULL to keep the HTML as it was.
#pragma once

#include "cmark_compat.h"

#include <string_view>

#include "base/pass_result.h"
#include "druvo.h"

namespace druvo {

// The pipeline's form of some of the clean-up passes of druvo.h, on its own
// strings: no result when the HTML stays as it is (or memory ran out part
// way), so that nothing is copied then. The rendered text cannot tell the
// renderer's markup from the author's raw HTML, which a conversion writes as
// it came: the table clean-up is done on the tree (mark_table_separator_rows),
// the pipeline's forms of the spacing, blank-line and separator-row passes
// have nothing left to do, and the relaxed-table pass only turns the marked
// headers into rows.
// `base_level` is the level a level-1 heading was shifted to in the HTML
// (metadata "Base Header Level"), so that each tag still finds its heading.
PassResult inject_header_ids_pass(std::string_view html, cmark_node *document, bool anchors,
                                  int id_format, int base_level = 1);
PassResult clean_tag_spacing_pass(std::string_view html);
PassResult collapse_intertag_newlines_pass(std::string_view html);
PassResult remove_table_blank_lines_pass(std::string_view html);
PassResult remove_table_separator_rows_pass(std::string_view html);
// Marks each row of a Markdown table whose cells are all separator-like
// ("---", ":-:", em dashes) for the table pass to drop from the HTML.
void mark_table_separator_rows(cmark_node *table);
PassResult convert_relaxed_table_headers_pass(std::string_view html);

}  // namespace druvo
