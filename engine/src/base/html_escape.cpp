#include "base/html_escape.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"

// The parser's own decoder holds HTML's table of named references; it is
// compiled into the engine with the parser. Last, as it defines macros.
#include <cmark-gfm/houdini.h>

namespace druvo {

namespace {

// No name in HTML's table of named references is longer.
constexpr size_t kMaxReferenceName = 31;

// The characters escaping replaces and what it writes for each ("'" only
// where apostrophes are escaped too).
std::string_view escaped_form(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&#39;";
        default: return {};
    }
}

// "&#digits;" or "&#xhex;" at text[at]; the code saturates, so that a long
// run of digits cannot overflow and still means a code out of range.
CharacterReference numeric_reference_at(std::string_view text, size_t at) {
    size_t i = at + 2;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex) ++i;
    const size_t digits = i;
    char32_t code = 0;
    for (; i < text.size() && (hex ? is_hex_digit(text[i]) : is_ascii_digit(text[i])); ++i) {
        if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + hex_digit_value(text[i]);
    }
    if (i == digits || i >= text.size() || text[i] != ';') return {};
    if (code == 0) code = 0xFFFD;  // append_utf8 replaces surrogates and codes out of range
    CharacterReference reference{i + 1 - at, {}};
    append_utf8(reference.utf8, code);
    return reference;
}

// "&name;" at text[at], looked up in the parser's table.
CharacterReference named_reference_at(std::string_view text, size_t at) {
    const size_t name = at + 1;
    if (name >= text.size() || !is_ascii_alpha(text[name])) return {};
    size_t i = name;
    while (i < text.size() && i - name < kMaxReferenceName && is_ascii_alnum(text[i])) ++i;
    if (i >= text.size() || text[i] != ';') return {};
    // The table's values are at most 8 bytes, so the decoder writes into
    // this buffer without ever growing (reallocating) it.
    unsigned char bytes[32];
    cmark_strbuf out{cmark_get_default_mem_allocator(), bytes, sizeof bytes, 0};
    const auto *source = reinterpret_cast<const uint8_t *>(text.data() + name);
    if (houdini_unescape_ent(&out, source, static_cast<bufsize_t>(i + 1 - name)) == 0) return {};
    return {i + 1 - at, std::string(reinterpret_cast<const char *>(out.ptr), out.size)};
}

std::string escape(std::string_view text, bool keep_references, bool apostrophes = false) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const std::string_view escaped = c == '\'' && !apostrophes ? std::string_view{}
                                                                    : escaped_form(c);
        if (escaped.empty() || (c == '&' && keep_references && character_reference_at(text, i))) {
            out += c;
        } else {
            out += escaped;
        }
    }
    return out;
}

}  // namespace

CharacterReference character_reference_at(std::string_view text, size_t at) {
    if (at >= text.size() || text[at] != '&') return {};
    return at + 1 < text.size() && text[at + 1] == '#' ? numeric_reference_at(text, at)
                                                       : named_reference_at(text, at);
}

std::string escape_html_and_apostrophes(std::string_view text) { return escape(text, false, true); }

std::string escape_html(std::string_view text) { return escape(text, false); }

std::string escape_html_keeping_references(std::string_view text) { return escape(text, true); }

namespace {

// Decodes the references escape_html writes, and "&#39;": a reference
// spelled as escaping spells the character it stands for. Another "&" is
// kept, or, when `strict`, makes the text one escape_html did not write.
std::optional<std::string> unescape_basic(std::string_view text, bool strict) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            const CharacterReference reference = character_reference_at(text, i);
            if (reference.utf8.size() == 1 &&
                escaped_form(reference.utf8[0]) == text.substr(i, reference.length)) {
                out += reference.utf8;
                i += reference.length;
                continue;
            }
            if (strict) return std::nullopt;
        }
        out += text[i++];
    }
    return out;
}

}  // namespace

std::string unescape_html_basic(std::string_view text) { return *unescape_basic(text, false); }

std::optional<std::string> unescape_escaped_html(std::string_view text) {
    return unescape_basic(text, true);
}

std::string strip_tags(std::string_view html) {
    std::string text;
    bool in_tag = false;
    for (char c : html) {
        if (c == '<') {
            in_tag = true;
        } else if (c == '>' && in_tag) {
            in_tag = false;
        } else if (!in_tag) {
            text.push_back(c);
        }
    }
    return text;
}

}  // namespace druvo
