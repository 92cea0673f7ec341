// A strict JSON reader (RFC 8259): values are read from a position in a
// view into a small tree, never reading past the view's end. Numbers are
// kept as their text, strings are decoded to UTF-8, object members keep
// their order (a repeated key is kept twice; the caller decides).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace druvo::json {

struct Member;

struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    std::string text;             // a number's text, or a string decoded
    std::vector<Value> items;     // an array's elements
    std::vector<Member> members;  // an object's members in order
};

struct Member {
    std::string key;
    Value value;
};

struct Parsed {
    Value value;
    size_t end = 0;  // offset just past the value
};

// JSON white space: space, tab, line feed, carriage return.
size_t skip_white_space(std::string_view text, size_t at);

// How a string's escapes are read. Strict is RFC 8259. Lenient takes what
// outside programs print without failing on it: control characters are
// kept, an unknown escape stands for the character escaped, and a "\u"
// escape that is short, a lone surrogate or U+0000 reads as U+FFFD (a bad
// escape after a high surrogate is then read on its own).
enum class Escapes { strict, lenient };

// The string whose opening quote is at `at`, decoded to UTF-8 into `out`.
// The offset just past its closing quote; nothing when the string does not
// close within the view, or when strict reading finds it malformed.
std::optional<size_t> read_string(std::string_view text, size_t at, std::string &out,
                                  Escapes escapes);

// The value starting exactly at `at` (no white space skipped before it).
// Arrays and objects may nest `max_depth` levels, the outermost counting as
// one. Nothing when the text there is not a well-formed value.
std::optional<Parsed> parse_value(std::string_view text, size_t at, int max_depth);

// A whole document: one value with only white space around it.
std::optional<Value> parse_document(std::string_view text, int max_depth);

}  // namespace druvo::json
