#include "base/html_escape.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/ascii.h"

namespace druvo {

namespace {

// Whether the "&" at `amp` begins "&name;", "&#digits;" or "&#xhex;".
bool begins_character_reference(std::string_view text, size_t amp) {
    size_t i = amp + 1;
    if (i < text.size() && text[i] == '#') {
        ++i;
        const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        const size_t digits = i;
        while (i < text.size() && (hex ? is_hex_digit(text[i]) : is_ascii_digit(text[i]))) ++i;
        return i > digits && i < text.size() && text[i] == ';';
    }
    if (i >= text.size() || !is_ascii_alpha(text[i])) return false;
    while (i < text.size() && is_ascii_alnum(text[i])) ++i;
    return i < text.size() && text[i] == ';';
}

std::string escape(std::string_view text, bool keep_references, bool apostrophes = false) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'':
                if (apostrophes) {
                    out += "&#39;";
                } else {
                    out += '\'';
                }
                break;
            case '&':
                out += keep_references && begins_character_reference(text, i) ? "&" : "&amp;";
                break;
            default: out += text[i]; break;
        }
    }
    return out;
}

}  // namespace

std::string escape_html_and_apostrophes(std::string_view text) { return escape(text, false, true); }

std::string escape_html(std::string_view text) { return escape(text, false); }

std::string escape_html_keeping_references(std::string_view text) { return escape(text, true); }

namespace {

// Decodes the references escape_html writes, and "&#39;". Another "&" is
// kept, or, when `strict`, makes the text one escape_html did not write.
std::optional<std::string> unescape_basic(std::string_view text, bool strict) {
    static constexpr std::pair<std::string_view, char> kReferences[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        bool decoded = false;
        if (text[i] == '&') {
            for (const auto &[reference, character] : kReferences) {
                if (text.substr(i, reference.size()) == reference) {
                    out += character;
                    i += reference.size();
                    decoded = true;
                    break;
                }
            }
            if (!decoded && strict) return std::nullopt;
        }
        if (!decoded) out += text[i++];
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
