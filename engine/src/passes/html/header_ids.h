// Heading identifiers: the plain text of a heading, the three id formats,
// and manual ids written into a heading ("## Setup {#install}").
#pragma once

#include <string>
#include <string_view>

#include "base/tree_walk.h"
#include "cmark_compat.h"
#include "druvo.h"

namespace druvo {

// Looks the bytes of one character up among the emoji glyphs; the name or NULL.
using EmojiNameLookup = const char *(*)(const char *glyph, size_t length);

// The id of `text` in `format`, with emoji named by `lookup`.
std::string generate_header_id(std::string_view text, int format, EmojiNameLookup lookup);

// Takes a manual id written at the end of the heading ("Setup [install]",
// "Setup {#install}") into its attribute string; `spaced_labels` lets a
// bracketed label hold spaces; `source`, the lines the tree was parsed
// from, tells an id from braces and "#" written escaped. Whether an id was
// set.
bool process_manual_header_id(cmark_node *heading, bool spaced_labels,
                              SourceLines *source = nullptr);

// Gives every heading of the tree its id, computed from the heading's text
// in `format` unless an attribute list or a manual id set one: written into
// the heading's attribute string, or with `anchors` as an anchor element
// that opens the heading. The HTML renderer writes both into the heading's
// own tag, so the author's raw HTML never takes an id.
void assign_header_ids(cmark_node *document, int format, bool anchors);

}  // namespace druvo
