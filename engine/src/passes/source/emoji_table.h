// The emoji table, generated at build time from the gemoji package pinned in
// engine/emoji (engine/emoji/generate_table.mjs writes its definitions).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace druvo {

// One shortcode. Names are 1 to 31 bytes of a-z, 0-9, "_", "+" and "-"; every
// string lies in one constant text, NUL-terminated. A row holds offsets, not
// pointers, so the table needs no relocation when the program starts.
struct EmojiRow {
    std::uint32_t at;  // the name's offset; the glyph and the image follow
    std::uint8_t name_size;
    std::uint8_t glyph_size;
    std::uint8_t image_size;

    std::string_view name() const;
    std::string_view glyph() const;  // UTF-8; empty for a name that has only an image
    std::string_view image() const;  // the image's address; empty when there is a glyph
};

// All rows, sorted by the bytes of their names ("+1" first).
std::span<const EmojiRow> emoji_table();

// Indexes into emoji_table() of the rows with a glyph, sorted by the glyph's
// bytes; among rows of one glyph the longest name comes first, then table
// order.
std::span<const std::uint16_t> emoji_glyph_index();

// The row named exactly `name`, or nullptr (a binary search).
const EmojiRow *emoji_lookup(std::string_view name);

// The row a misspelt (normalised) name is corrected to, or nullptr: the one
// name that a single typing slip makes of it (two neighbours swapped, in a
// name of four bytes or more; a doubled letter typed once or a letter typed
// twice, in one of five or more); when several are that near, none.
const EmojiRow *nearest_emoji_name(std::string_view name);

// Whether the text begins (ends) with a whole shortcode ":name:" of the
// table, any case: where shortcodes become emoji, such colons are the
// shortcode's, not a table cell's alignment marks.
bool starts_with_shortcode(std::string_view text);
bool ends_with_shortcode(std::string_view text);

}  // namespace druvo
