// Raw HTML that cmark-gfm's liberal tag option took from plain text.
#pragma once

#include <string_view>

#include "cmark_compat.h"

namespace druvo {

// With liberal HTML tags, the parser takes any "<" up to the next ">" on its
// line for raw HTML, so "x < y and y > z" loses its comparison and
// "<<a@b.example>>" its address. Raw HTML that does not begin like a tag,
// comment, declaration or processing instruction ("<" then a letter, "/" and
// a letter, "!" or "?") is given back as the text "<" followed by the rest
// read again as Markdown, without liberal tags, with the parser's syntax
// extensions.
void restore_text_taken_for_tags(cmark_node *root, cmark_parser *parser, int parser_options);

// Whether the text the parser read may hold such raw HTML: a "<" that does
// not begin like a tag. Raw HTML is taken from the text as written, so a
// document without one needs no walk of its tree.
bool may_hold_text_taken_for_tags(std::string_view text);

}  // namespace druvo
