// Input shapes on which cmark-gfm's own scans take time that grows with the
// square of the input. The options that lead to those scans are left off
// for such documents, so that any file converts in time linear in its size.
#pragma once

#include <string_view>

namespace druvo {

// Liberal HTML tags make the parser read from every "<" to the next ">":
// affordable unless the text holds many "<" far from any ">".
bool liberal_html_tags_affordable(std::string_view text);

// The table extension handles each row's cells in time that grows with the
// square of their number: affordable unless rows hold thousands of cells.
bool table_rows_affordable(std::string_view text);

}  // namespace druvo
