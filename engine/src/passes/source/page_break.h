// The page-break element that author markers and shortcodes expand to: blank
// lines around it keep it a block of its own in the parsed document.
#pragma once

#include <string_view>

namespace druvo {

inline constexpr std::string_view page_break_element =
    "\n\n<div class=\"ltpagebreak manualbreak\" title=\"Page break created by marker\" "
    "data-description=\"PAGE (Marker)\" style=\"page-break-after:always\">"
    "<span style=\"display:none\">&nbsp;</span></div>\n\n";

static_assert(page_break_element.size() == 189);

}  // namespace druvo
