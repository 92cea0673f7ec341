// The pipeline's own passes over the Markdown source before parsing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/pass_result.h"

namespace druvo {

// Facts about nested lists that the source passes record; they decide
// whether the tight-nested-lists tree pass runs.
struct NestedListFacts {
    bool alpha_nested_without_gap = false;
    bool alpha_nested_after_gap = false;
    bool ordered_gap_inserted = false;
    bool ordered_nested_after_gap = false;
};

// Bare web and e-mail addresses become links; with `tables`, an address in
// a table row ends at the bar that ends its cell.
PassResult process_autolinks(std::string_view text, bool tables);
PassResult process_alpha_lists(std::string_view text, NestedListFacts &facts);
// Runs of pipes in table rows become merge markers; a header of several
// rows keeps its first row above the delimiter row, the others below it,
// and gets a line `<!--druvo-header-rows:N-->` before the table saying how
// many rows after the first belong to the header.
PassResult process_table_colspans(std::string_view text);
inline constexpr std::string_view header_rows_marker = "<!--druvo-header-rows:";
PassResult process_table_captions(std::string_view text);
PassResult process_hashtags(std::string_view text, bool styled);
PassResult process_proofreader(std::string_view text);
// Cuts every "{% ... %}" out into `tags` and leaves an indexed placeholder.
PassResult protect_liquid_tags(std::string_view text, std::vector<std::string> &tags);
// Separates nested ordered items from their parent item (the Unified and
// Quarto flavours run it).
PassResult process_nested_ordered_sublists(std::string_view text, NestedListFacts &facts);

}  // namespace druvo
