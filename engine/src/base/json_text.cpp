/*
 * Copies text into JSON strings in runs: bytes that need no escape are gathered and appended
 * together when an escape or the end is reached. The C entry point wraps the same escaping for
 * callers outside C++.
 */
#include "base/json_text.h"

#include <new>

#include "base/c_string.h"
#include "druvo.h"

namespace druvo {

void append_json_escaped(std::string &out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    size_t plain = 0;  // start of the run not yet copied
    for (size_t i = 0; i < text.size(); ++i) {
        // As a signed char, UTF-8 bytes would be negative and pass for control characters.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
                break;
        }
    }
    out.append(text.data() + plain, text.size() - plain);
}

void append_json_string(std::string &out, std::string_view text) {
    out += '"';
    append_json_escaped(out, text);
    out += '"';
}

}  // namespace druvo

extern "C" char *druvo_json_escape(const char *text) {
    if (text == nullptr) return nullptr;
    // An exception must not cross into C; running out of memory gives null.
    try {
        std::string escaped;
        druvo::append_json_escaped(escaped, text);
        return druvo::copy_to_c_string(escaped);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}
