/*
 * Reads JSON by recursive descent, with an offset moving through the view and a tree of Values
 * built behind it. parse_document skips the white space around a value and leaves the value to
 * parse_value, which runs a Reader; the Reader calls itself for nested values and read_string for
 * keys and strings. A failure at any depth returns straight to the top, where the half-built tree
 * is dropped. Strict and lenient reading differ only within strings.
 */
#include "base/json_reader.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace druvo::json {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Four hexadecimal digits after "\u", `at` moved past the digits read.
std::optional<char32_t> hex4(std::string_view text, size_t &at) {
    char32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= text.size() || !is_hex_digit(text[at])) return std::nullopt;
        code = code * 16 + static_cast<char32_t>(hex_digit_value(text[at]));
        ++at;
    }
    return code;
}

bool is_high_surrogate(char32_t code) { return code >= 0xD800 && code <= 0xDBFF; }
bool is_low_surrogate(char32_t code) { return code >= 0xDC00 && code <= 0xDFFF; }

// After "\u": one code point, a high surrogate taking its low half along.
// What is malformed fails strict reading and is U+FFFD in lenient reading.
std::optional<char32_t> unicode_escape(std::string_view text, size_t &at, Escapes escapes) {
    const std::optional<char32_t> malformed =
        escapes == Escapes::strict ? std::nullopt : std::optional<char32_t>(kReplacement);
    const std::optional<char32_t> unit = hex4(text, at);
    if (!unit || is_low_surrogate(*unit)) return malformed;
    if (!is_high_surrogate(*unit)) {
        return *unit == 0 && escapes == Escapes::lenient ? kReplacement : *unit;
    }
    if (text.substr(at, 2) != "\\u") return malformed;
    const size_t saved = at;
    at += 2;
    const std::optional<char32_t> low = hex4(text, at);
    if (!low || !is_low_surrogate(*low)) {
        at = saved;
        return malformed;
    }
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
}

// Each reading method starts with at_ on the first character of its construct and, on success,
// leaves it just past the last. After a false return the position and the output mean nothing.
class Reader {
public:
    Reader(std::string_view text, size_t at) : text_(text), at_(at) {}

    size_t position() const { return at_; }

    // Expects a fresh Value, since "false" relies on the default of its boolean field. Scalars
    // ignore depth_left; arrays and objects need at least 1 and pass one less on, so with 1 "[1]"
    // is read and "[[1]]" refused.
    bool value(Value &out, int depth_left) {
        if (at_ >= text_.size()) return false;
        switch (text_[at_]) {
        case '{':
            out.kind = Value::Kind::object;
            return object(out, depth_left);
        case '[':
            out.kind = Value::Kind::array;
            return array(out, depth_left);
        case '"':
            out.kind = Value::Kind::string;
            return string(out.text);
        case 't':
            out.kind = Value::Kind::boolean;
            out.boolean = true;
            return word("true");
        case 'f':
            out.kind = Value::Kind::boolean;
            return word("false");
        case 'n':
            out.kind = Value::Kind::null;
            return word("null");
        default:
            out.kind = Value::Kind::number;
            return number(out.text);
        }
    }

private:
    bool at_char(char c) const { return at_ < text_.size() && text_[at_] == c; }
    void skip_white() { at_ = skip_white_space(text_, at_); }

    bool string(std::string &out) {
        const std::optional<size_t> end = read_string(text_, at_, out, Escapes::strict);
        if (!end) return false;
        at_ = *end;
        return true;
    }

    bool word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w) return false;
        at_ += w.size();
        return true;
    }

    bool object(Value &out, int depth_left) {
        if (depth_left <= 0) return false;
        ++at_;  // {
        skip_white();
        if (at_char('}')) {
            ++at_;
            return true;
        }
        for (;;) {
            Member member;
            // A key must follow each comma, so {"a":1,} fails here.
            if (!at_char('"') || !string(member.key)) return false;
            skip_white();
            if (!at_char(':')) return false;
            ++at_;
            skip_white();
            if (!value(member.value, depth_left - 1)) return false;
            out.members.push_back(std::move(member));
            skip_white();
            if (at_char('}')) {
                ++at_;
                return true;
            }
            if (!at_char(',')) return false;
            ++at_;
            skip_white();
        }
    }

    bool array(Value &out, int depth_left) {
        if (depth_left <= 0) return false;
        ++at_;  // [
        skip_white();
        if (at_char(']')) {
            ++at_;
            return true;
        }
        for (;;) {
            Value item;
            // After a comma a "]" reaches value(), where it is refused as a number; a trailing
            // comma therefore fails.
            if (!value(item, depth_left - 1)) return false;
            out.items.push_back(std::move(item));
            skip_white();
            if (at_char(']')) {
                ++at_;
                return true;
            }
            if (!at_char(',')) return false;
            ++at_;
            skip_white();
        }
    }

    size_t digits() {
        size_t start = at_;
        while (at_ < text_.size() && is_ascii_digit(text_[at_])) ++at_;
        return at_ - start;
    }

    // Checks the shape and keeps the characters without converting them, so size and precision are
    // the caller's matter. It stops where the number ends: "01" is read as "0", and the "1" is
    // left for whoever reads on.
    bool number(std::string &out) {
        size_t start = at_;
        if (at_char('-')) ++at_;
        if (at_char('0')) {
            ++at_;  // a zero stands alone: no leading zeros
        } else if (at_ < text_.size() && text_[at_] >= '1' && text_[at_] <= '9') {
            digits();
        } else {
            return false;
        }
        if (at_char('.')) {
            ++at_;
            if (digits() == 0) return false;
        }
        if (at_char('e') || at_char('E')) {
            ++at_;
            if (at_char('+') || at_char('-')) ++at_;
            if (digits() == 0) return false;
        }
        out.assign(text_.substr(start, at_ - start));
        return true;
    }

    std::string_view text_;
    size_t at_;
};

}  // namespace

// Copies stretches without escapes in one piece and decodes what lies between them. The caller
// must have seen the quote at the start offset, which is stepped over unchecked. The output is
// cleared first, and after a failure holds the part decoded so far.
std::optional<size_t> read_string(std::string_view text, size_t at, std::string &out,
                                  Escapes escapes) {
    const bool strict = escapes == Escapes::strict;
    out.clear();
    ++at;  // "
    for (;;) {
        const size_t start = at;
        while (at < text.size() && text[at] != '"' && text[at] != '\\') {
            if (strict && static_cast<unsigned char>(text[at]) < 0x20) return std::nullopt;
            ++at;
        }
        out.append(text.substr(start, at - start));
        if (at >= text.size()) return std::nullopt;
        if (text[at++] == '"') return at;
        // A backslash at the end of the view or before a NUL byte fails in lenient reading too.
        if (at >= text.size() || text[at] == '\0') return std::nullopt;
        const char escaped = text[at++];
        switch (escaped) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            const std::optional<char32_t> code = unicode_escape(text, at, escapes);
            if (!code) return std::nullopt;
            append_utf8(out, *code);
            break;
        }
        case '"':
        case '\\':
        case '/': out += escaped; break;
        default:
            if (strict) return std::nullopt;
            out += escaped;
            break;
        }
    }
}

size_t skip_white_space(std::string_view text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' ||
                                text[at] == '\r')) {
        ++at;
    }
    return at;
}

std::optional<Parsed> parse_value(std::string_view text, size_t at, int max_depth) {
    Reader reader(text, at);
    Parsed parsed;
    if (!reader.value(parsed.value, max_depth)) return std::nullopt;
    parsed.end = reader.position();
    return parsed;
}

std::optional<Value> parse_document(std::string_view text, int max_depth) {
    auto parsed = parse_value(text, skip_white_space(text, 0), max_depth);
    // Empty or all-white text fails in parse_value, and anything but white space after the value,
    // such as the second number in "1 2", fails here.
    if (!parsed || skip_white_space(text, parsed->end) != text.size()) return std::nullopt;
    return std::move(parsed->value);
}

}  // namespace druvo::json
