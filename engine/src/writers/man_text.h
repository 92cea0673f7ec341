// What the two manual page writers (roff and HTML) share: the plain text of
// headings and paragraphs and the escaping of each target language.
#pragma once

#include <string>
#include <string_view>

#include "cmark_compat.h"
#include "druvo.h"

namespace druvo {

// The text and code literals under `node`, breaks as spaces.
std::string man_plain_text(cmark_node *node);

// The plain text of the first paragraph of the document's NAME section
// (under its first level-1 heading "NAME"): "tool, other - does things".
// Empty without one.
std::string man_name_line(cmark_node *document);

// Appends `text` escaped for roff: "\" as "\e", "-" as "\-", "." and "'"
// at a line start after "\&", the en dash as "\-\-" and the em dash as
// "\[em]". Whether a line starts is read from the end of `out`.
void append_roff_escaped(std::string &out, std::string_view text);

// Appends `text` escaped for HTML text and attributes, the en dash as "--".
void append_man_html_escaped(std::string &out, std::string_view text);

// Writes the HTML page or fragment (output format 11).
std::string write_man_html(cmark_node *document, const druvo_options &options);

}  // namespace druvo
