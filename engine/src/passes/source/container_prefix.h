// The containers a line stands in, as the text passes that write block
// HTML around Markdown see them: block-quote markers and the indentation or
// marker of a list item. A line those passes insert carries the same
// prefix, so that the quote or list around it goes on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/skip_regions.h"

namespace druvo {

struct ContainerPrefix {
    size_t length = 0;        // bytes of the line that belong to the containers
    size_t quote_end = 0;     // past the last ">" of the prefix, 0 without one
    bool list_marker = false; // the prefix ends with a list item's marker

    // What a blank line inside the same containers is: the quote markers.
    std::string_view blank(std::string_view line) const { return line.substr(0, quote_end); }

    // The prefix of a new line inside the same containers: a list marker
    // becomes the blanks that continue its item.
    std::string continuation(std::string_view line) const {
        std::string prefix(line.substr(0, length));
        for (size_t i = quote_end; i < prefix.size(); ++i) {
            if (!is_blank(prefix[i])) prefix[i] = ' ';
        }
        return prefix;
    }
};

// Blanks and ">" markers at the start of the line, then, when `with_list`,
// one list marker ("-", "+", "*", or up to nine digits and "." or ")")
// followed by blanks.
inline ContainerPrefix container_prefix(std::string_view line, bool with_list) {
    ContainerPrefix prefix;
    size_t at = 0;
    for (;;) {
        at += leading_blanks(line.substr(at));
        if (at >= line.size() || line[at] != '>') break;
        prefix.quote_end = ++at;
    }
    prefix.length = at;
    if (!with_list || at >= line.size()) return prefix;
    size_t marker_end = at;
    if (line[at] == '-' || line[at] == '+' || line[at] == '*') {
        marker_end = at + 1;
    } else {
        while (marker_end < line.size() && is_ascii_digit(line[marker_end]) &&
               marker_end - at < 9) {
            ++marker_end;
        }
        if (marker_end == at || marker_end >= line.size() ||
            (line[marker_end] != '.' && line[marker_end] != ')')) {
            return prefix;
        }
        ++marker_end;
    }
    if (marker_end >= line.size() || !is_blank(line[marker_end])) return prefix;
    prefix.length = marker_end + leading_blanks(line.substr(marker_end));
    prefix.list_marker = true;
    return prefix;
}

// Whether the line (with its prefix) stands in the same quotes as a line
// that `container` continues, but indented less: the closing line of a
// block in a list item written at the margin. Written with `container` in
// front, it stays in the item.
inline bool indented_less_than(std::string_view line, const ContainerPrefix &prefix,
                               std::string_view container) {
    if (prefix.list_marker) return false;
    const size_t quotes = container_prefix(container, false).quote_end;
    if (quotes != prefix.quote_end || line.substr(0, quotes) != container.substr(0, quotes)) {
        return false;
    }
    return indent_width(line.substr(quotes, prefix.length - quotes)) <
           indent_width(container.substr(quotes));
}

// Whether a line holds nothing but the quote markers of a container.
inline bool is_blank_in_container(std::string_view line) {
    const ContainerPrefix prefix = container_prefix(line, false);
    return prefix.length == line.size();
}

}  // namespace druvo
