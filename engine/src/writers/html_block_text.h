// The text a reader sees in a piece of raw HTML, for the writers of formats
// that cannot hold HTML (terminal, manual pages, RTF): tags are read as an
// HTML tokenizer reads them, scripts, styles, templates and comments are
// left out, character references are decoded and block elements become
// paragraphs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace druvo {

struct HtmlParagraph {
    // White space collapsed as a browser shows it (kept inside <pre>);
    // every line break (<br>, or a line of preformatted text) is a '\n'.
    std::string text;
    bool preformatted = false;
};

// The paragraphs of `html` in order; empty ones are left out.
std::vector<HtmlParagraph> html_block_paragraphs(std::string_view html);

// Whether the inline tag is a line break: "<br>", "<br/>", "<br />" or
// "<br class=...>", in any case.
bool is_line_break_tag(std::string_view html);

}  // namespace druvo
