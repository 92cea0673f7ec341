// Trimming, named for what it strips: the passes differ in which white
// space belongs to the text (a tab may, a line end may not), so each set
// has its own function. White space of the C locale at both ends:
// trim_c_space in ascii.h.
#pragma once

#include <string_view>

#include "base/ascii.h"

namespace druvo {

// The text without spaces and tabs at either end.
inline std::string_view trim_spaces_tabs(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The text without spaces and tabs at its start.
inline std::string_view trim_spaces_tabs_start(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    return text;
}

// The text without spaces, tabs, carriage returns and line feeds at either
// end.
inline std::string_view trim_ascii_whitespace(std::string_view text) {
    while (!text.empty() && is_space_or_newline(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space_or_newline(text.back())) text.remove_suffix(1);
    return text;
}

// The text without white space of the C locale at its end.
inline std::string_view trim_c_space_end(std::string_view text) {
    while (!text.empty() && is_c_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace druvo
