// Style strings of the terminal writer ("b white on_intense_black") turned
// into ANSI SGR sequences, and the theme files that replace the built-in
// styles and give styles to span classes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace druvo::terminal {

struct Theme {
    std::optional<std::string> heading[6];
    std::optional<std::string> link_text;
    std::optional<std::string> link_address;
    std::optional<std::string> code_span;
    std::optional<std::string> code_block;
    std::optional<std::string> quote_character;  // a text, not a style
    std::optional<std::string> quote_text;
    std::optional<std::string> table_border;
    std::optional<std::string> list_marker;
    std::vector<std::pair<std::string, std::string>> span_classes;  // class, style
};

// Appends the SGR sequences of the style's recognised words.
void append_style(std::string &output, std::string_view style, bool use_256);

// The SGR code of a `#RGB`/`#RRGGBB` colour (digits without the `#`):
// "38;5;N" / "48;5;N" in 256 colours, else the foreground code of the
// nearest of red, green, blue and white. Nothing when it is not hex.
std::optional<std::string> hex_colour_code(std::string_view digits, bool background,
                                           bool use_256);

// The theme in the file, YAML first and then the line syntax; nothing when
// the file cannot be read.
std::unique_ptr<Theme> load_theme(const std::string &path);
// Both syntaxes on their own, for the file's text.
std::unique_ptr<Theme> theme_from_yaml(std::string_view text);  // nothing when unused
Theme theme_from_lines(std::string_view text);

// Terminal columns: East Asian wide and fullwidth characters take two,
// combining marks and other zero-width characters none, the rest one.
int character_columns(char32_t code);
// The columns `text` takes on a screen: UTF-8 decoded, SGR sequences
// (ESC '[' ... final byte) taking none; a byte that starts no character
// counts as one.
size_t display_columns(std::string_view text);
// The length of the SGR sequence at `at` (ESC '[' ... final byte), or 0.
size_t escape_length(std::string_view text, size_t at);
// Decodes the UTF-8 character at `at`: its code and length (1 for a byte
// that starts no complete character, whose code is the byte).
char32_t decode_character(std::string_view text, size_t at, size_t &length);

// $HOME/.config/druvo/terminal/themes/NAME.theme; nothing without HOME.
std::optional<std::string> theme_path(std::string_view name);

// The style of the first class in the attribute text's `class=` that the
// theme names; nothing when none does.
const std::string *span_style(const Theme *theme, std::string_view attributes);

}  // namespace druvo::terminal
