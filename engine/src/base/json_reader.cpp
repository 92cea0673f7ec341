#include "base/json_reader.h"

#include "base/ascii.h"
#include "base/utf8.h"

namespace druvo::json {

namespace {

class Reader {
public:
    Reader(std::string_view text, size_t at) : text_(text), at_(at) {}

    size_t position() const { return at_; }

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

    // Four hexadecimal digits after "\u".
    bool hex4(unsigned &code) {
        if (text_.size() - at_ < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[at_ + i];
            if (!is_hex_digit(c)) return false;
            code = code * 16 + static_cast<unsigned>(hex_digit_value(c));
        }
        at_ += 4;
        return true;
    }

    // After "\u": one code point, a high surrogate taking its low half along.
    bool unicode_escape(std::string &out) {
        unsigned code = 0;
        if (!hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low half alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (!word("\\u")) return false;
            unsigned low = 0;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, code);
        return true;
    }

    bool string(std::string &out) {
        ++at_;  // "
        out.clear();
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return false;
            switch (text_[at_++]) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                if (!unicode_escape(out)) return false;
                break;
            default: return false;
            }
        }
        return false;
    }

    std::string_view text_;
    size_t at_;
};

}  // namespace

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
    if (!parsed || skip_white_space(text, parsed->end) != text.size()) return std::nullopt;
    return std::move(parsed->value);
}

}  // namespace druvo::json
