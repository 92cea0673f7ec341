// The callout types that the tree pass and the text passes share: each type
// word belongs to a group, whose name is both the box's class and its
// default title.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/ascii.h"

namespace druvo {

// The group (1 to 13) of a type word, compared without case; 0 for a word
// outside the table, or longer than 63 characters.
int callout_type_group(std::string_view word);

// The class name and default title of a group ("note" for group 1 ...);
// empty for 0.
std::string_view callout_class_name(int group);

// Letters, digits, "_" and "-": what a type word is made of.
inline bool is_callout_word_char(char c) { return is_ascii_alnum(c) || c == '_' || c == '-'; }

// Length of the run of type-word characters starting at `at`.
inline size_t callout_word_length(std::string_view text, size_t at) {
    size_t end = at;
    while (end < text.size() && is_callout_word_char(text[end])) ++end;
    return end - at;
}

}  // namespace druvo
