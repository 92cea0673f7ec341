// Tables of contents from the document's headings: an HTML block that
// replaces a TOC marker, an array of entries, and a Markdown list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmark_compat.h"
#include "druvo.h"

namespace druvo {

// Escaped markers ("\{\{TOC\}\}") parked while one document is converted.
using EscapedTocMarkers = std::vector<std::string>;

// Replaces escaped markers by placeholders and parks their literal text.
std::optional<std::string> protect_escaped_toc_markers(std::string_view text,
                                                       EscapedTocMarkers &markers);
// The marker replacement for the pipeline: nothing when the HTML has no
// marker (or memory ran out), so that nothing is copied then.
std::optional<std::string> process_toc_pass(std::string_view html, cmark_node *document,
                                            int id_format, int min_level, int max_level);

// Puts the parked markers back as literal text.
std::optional<std::string> restore_escaped_toc_markers(std::string_view html,
                                                       const EscapedTocMarkers &markers);

}  // namespace druvo
