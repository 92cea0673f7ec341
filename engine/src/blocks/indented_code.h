// Indented code as the marker and superscript passes see it: a line indented
// by four blanks or a tab, unless a list item's marker follows the indent
// (a nested item is text, not code).
#pragma once

#include <cstddef>
#include <string_view>

#include "core/ascii.h"
#include "core/skip_regions.h"

namespace druvo {

inline bool starts_list_item(std::string_view text) {
    size_t i = 0;
    if (!text.empty() && (text[0] == '-' || text[0] == '*' || text[0] == '+')) {
        i = 1;
    } else {
        while (i < text.size() && is_ascii_digit(text[i])) ++i;
        if (i == 0 || i >= text.size() || text[i] != '.') return false;
        ++i;
    }
    return i < text.size() && is_blank(text[i]);
}

inline bool is_indented_code_outside_lists(std::string_view line) {
    return is_indented_code_line(line) && !starts_list_item(line.substr(leading_blanks(line)));
}

}  // namespace druvo
