// What the engine knows of HTML elements by name: one table, each name with
// the roles it plays for the parser and for the writers that show raw HTML
// as text.
#pragma once

#include <string_view>

namespace druvo {

enum HtmlElementRole : unsigned {
    // The parser's block-level names: a tag starts an HTML block even
    // inside a paragraph, and the block runs to the next blank line.
    kStartsHtmlBlock = 1u << 0,
    // The parser reads its content as raw text up to its closing tag.
    kRawTextContent = 1u << 1,
    // Text writers: its content is a paragraph of its own.
    kOwnParagraph = 1u << 2,
    // Text writers: its content is kept as written, line breaks and all.
    kPreformatted = 1u << 3,
    // Text writers: its content is never shown.
    kHiddenContent = 1u << 4,
    // Text writers: its content is set apart from its neighbours' by a space.
    kTableCell = 1u << 5,
};

// Whether the element of that name (any case) plays `role`; false for a
// name the table does not hold.
bool html_element_has(std::string_view name, HtmlElementRole role);

}  // namespace druvo
