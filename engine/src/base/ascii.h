// Character tests of the C locale: only ASCII letters and digits count, so
// bytes of UTF-8 sequences never match.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace druvo {

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The printable ASCII characters that are neither letters, digits nor space:
// the ones a backslash escapes in Markdown.
inline bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}
// White space of the C locale: space, tab, line feed, vertical tab, form
// feed and carriage return.
inline bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
// Blanks within a line: space and tab.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
// Space, tab, line feed and carriage return.
inline bool is_space_or_newline(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// The value of a hexadecimal digit; `c` must be one (is_hex_digit).
inline int hex_digit_value(char c) {
    return is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10;
}

// The text without white space of the C locale at either end.
inline std::string_view trim_c_space(std::string_view text) {
    while (!text.empty() && is_c_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c_space(text.back())) text.remove_suffix(1);
    return text;
}

// The text trimmed, each run of white space of the C locale inside it
// written as one space.
inline std::string collapse_c_space(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : trim_c_space(text)) {
        if (is_c_space(c)) {
            space = true;
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

inline bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// A set of bytes to stop at when scanning a text: one table load a byte.
// string_view::find_first_of instead looks each byte of the text up in the
// set with memchr.
class ByteSet {
public:
    constexpr explicit ByteSet(std::string_view bytes) {
        for (char c : bytes) members_[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool has(char c) const { return members_[static_cast<unsigned char>(c)]; }
    // The first member at or after `from`, or npos.
    size_t find(std::string_view text, size_t from = 0) const {
        for (size_t at = from; at < text.size(); ++at) {
            if (has(text[at])) return at;
        }
        return std::string_view::npos;
    }

private:
    std::array<bool, 256> members_{};
};

}  // namespace druvo
