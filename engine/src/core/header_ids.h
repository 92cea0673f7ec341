// Heading identifiers: the plain text of a heading, the three id formats,
// and manual ids written into a heading ("## Setup {#install}").
#pragma once

#include <string>
#include <string_view>

#include "cmark_compat.h"

extern "C" {

// The id for a heading text in format 0 (GFM), 1 (MultiMarkdown) or
// 2 (Kramdown); "header" when nothing is left. Never NULL.
char *druvo_generate_header_id(const char *text, int format);

// The heading's plain text ("" for NULL or a node that is not a heading).
char *druvo_extract_heading_text(cmark_node *heading);

// When *text ends with a manual id ("{#id}" or "[id]"): *id gets the id,
// *text is replaced by a new string without it (the old one is freed), and
// the result is true. Otherwise false, *id NULL and *text unchanged.
bool druvo_extract_manual_header_id(char **text, char **id);

// Moves a manual id from the heading's text into its attribute string.
bool druvo_process_manual_header_id(cmark_node *heading);

}  // extern "C"

namespace druvo {

// Looks the bytes of one character up among the emoji glyphs; the name or NULL.
using EmojiNameLookup = const char *(*)(const char *glyph, size_t length);

// The id of `text` in `format`, with emoji named by `lookup`.
std::string generate_header_id(std::string_view text, int format, EmojiNameLookup lookup);

}  // namespace druvo
