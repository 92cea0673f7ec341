// Heading identifiers: the plain text of a heading, the three id formats,
// and manual ids written into a heading ("## Setup {#install}").
#pragma once

#include <string>
#include <string_view>

#include "cmark_compat.h"
#include "druvo.h"

namespace druvo {

// Looks the bytes of one character up among the emoji glyphs; the name or NULL.
using EmojiNameLookup = const char *(*)(const char *glyph, size_t length);

// The id of `text` in `format`, with emoji named by `lookup`.
std::string generate_header_id(std::string_view text, int format, EmojiNameLookup lookup);

}  // namespace druvo
