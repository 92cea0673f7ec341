// The text a reader sees in a piece of raw HTML, for the writers of formats
// that cannot hold HTML (terminal, manual pages, RTF): tags are read as an
// HTML tokenizer reads them, scripts, styles, templates and comments are
// left out, character references are decoded and block elements become
// paragraphs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace druvo {

// Where a paragraph stands in a definition list (<dt> or <dd>).
enum class DefinitionPart : unsigned char { none, term, definition };

struct HtmlParagraph {
    // White space collapsed as a browser shows it (kept inside <pre>);
    // every line break (<br>, or a line of preformatted text) is a '\n'.
    std::string text;
    bool preformatted = false;
    DefinitionPart part = DefinitionPart::none;
};

// The paragraphs of `html` in order; empty ones are left out.
std::vector<HtmlParagraph> html_block_paragraphs(std::string_view html);

// Whether the element's content is never shown: script, style, template
// (the name in any case).
bool is_hidden_element(std::string_view name);

// For the markup at html[lt] == '<' that shows nothing, one past its end:
// a comment, declaration or processing instruction, or a hidden element
// with its content up to its closing tag (the rest of `html` when there is
// none). 0 for any other markup.
size_t hidden_markup_end(std::string_view html, size_t lt);

// Whether the inline tag is a line break: "<br>", "<br/>", "<br />" or
// "<br class=...>", in any case.
bool is_line_break_tag(std::string_view html);

}  // namespace druvo
