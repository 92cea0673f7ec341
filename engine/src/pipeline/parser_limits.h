// Input shapes on which cmark-gfm's own scans take time that grows with the
// square of the input. The options that lead to those scans are left off
// for such documents, so that any file converts in time linear in its size.
#pragma once

#include <string_view>

namespace druvo {

// The table extension handles each row's cells in time that grows with the
// square of their number, and pads every row to its header's width:
// affordable unless rows hold thousands of cells, or a wide header makes
// short rows into many more cells than the text holds.
bool table_rows_affordable(std::string_view text);

// Smart punctuation matches each closing quote with the nearest opening one
// before it and walks back over every quote and emphasis delimiter between
// them; an opener that is never consumed makes each later closer walk back
// to it: affordable unless those walks add up to far more than the text.
bool smart_quotes_affordable(std::string_view text);

// Each link the parser forms walks back over every image opener ("![")
// still open before it. In the stretches between blank lines where those
// walks would add up to far more than the text, the image openers are
// escaped ("!\[") so that the parser reads them as text. True when the
// text changed.
bool escape_costly_image_openers(std::string &text);

}  // namespace druvo
