// Escaping of text written into HTML by the engine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace druvo {

// Escapes text for an element or a double-quoted attribute: "&", "<", ">"
// and "\"" become "&amp;", "&lt;", "&gt;" and "&quot;".
std::string escape_html(std::string_view text);

// escape_html, and "'" becomes "&#39;": for text that may be written into
// an attribute in single quotes.
std::string escape_html_and_apostrophes(std::string_view text);

// The same as escape_html, but an "&" that already begins a character reference ("&name;",
// "&#123;", "&#x1F;") is kept: for text that may have been escaped before,
// such as a title taken from rendered HTML.
std::string escape_html_keeping_references(std::string_view text);

// A character reference as HTML reads it: "&name;" with any of HTML's
// named references, "&#digits;" or "&#xhex;" with any number of digits.
// A number that is 0, a surrogate or past U+10FFFF stands for U+FFFD.
struct CharacterReference {
    size_t length = 0;  // its bytes, "&" to ";"; 0 when none starts there
    std::string utf8;   // the characters it stands for (at most a few bytes)

    explicit operator bool() const { return length > 0; }
};

// The character reference that starts at text[at] ("&"), if one does.
CharacterReference character_reference_at(std::string_view text, size_t at);

// Decodes the references escape_html writes ("&amp;", "&lt;", "&gt;",
// "&quot;") and "&#39;": for values read back out of attribute text.
std::string unescape_html_basic(std::string_view text);

// The text with everything from each "<" to the next ">" left out; an
// unclosed "<" drops the rest. For the plain text of an HTML fragment.
std::string strip_tags(std::string_view html);

// The exact inverse of escape_html, for text the engine escaped itself;
// nothing when an "&" starts a reference escape_html does not write.
std::optional<std::string> unescape_escaped_html(std::string_view text);

}  // namespace druvo
