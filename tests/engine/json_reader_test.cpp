/*
 * Checks the JSON reader at three levels: whole documents, one value at a given position in a
 * longer text, and single strings. Document and value parsing take a nesting limit and give
 * nothing on failure; value and string reading also report the position just past what they read,
 * so a caller can go on from there. Strings have a strict and a lenient mode, which the last test
 * runs on the same inputs. Inputs are views, and reading must stop at the view's end even where
 * the underlying text continues.
 */
#include "base/json_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using druvo::json::parse_document;
using druvo::json::parse_value;
using druvo::json::read_string;
using Escapes = druvo::json::Escapes;
using Kind = druvo::json::Value::Kind;

// Balanced brackets around nothing: a depth of 2 gives "[[]]". It lets the table test both sides
// of the nesting limit.
std::string nested_arrays(int depth) {
    const auto count = static_cast<size_t>(depth);
    return std::string(count, '[') + std::string(count, ']');
}

// The limit passed below is 32, so 32 open arrays are accepted and 33 are refused. The refused
// rows also cover surrogate escapes that do not form a high and low pair, raw control characters
// in strings, and text after the value.
TEST(JsonReader, AcceptsExactlyTheGrammar) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {"{}", true},
        {" [ ] ", true},
        {"{\"a\": [1, -0.5e+3, true, false, null, {\"b\": \"c\"}], \"a\": 2}", true},
        {"0", true},
        {"-0", true},
        {"1E9", true},
        {"\"tab\\t\\u00e9\\/\"", true},
        {nested_arrays(32), true},
        {nested_arrays(33), false},
        {"012", false},
        {"-", false},
        {"1.", false},
        {".5", false},
        {"1e", false},
        {"+1", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{,}", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"\"\\x\"", false},
        {"\"\\u12\"", false},
        {"\"\\udc00\"", false},
        {"\"\\ud83d\"", false},
        {"\"\\ud83d\\u0041\"", false},
        {"\"a\tb\"", false},
        {"\"open", false},
        {"tru", false},
        {"nul", false},
        {"[1] x", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse_document(c.text, 32).has_value(), c.accepted) << c.text;
    }
}

TEST(JsonReader, DecodesStringsAndKeepsNumbersAsText) {
    auto value = parse_document(
        "{\"t\": \"caf\\u00E9 \\ud83d\\ude00 \\\"q\\\\\", \"n\": -12.50e-1, \"t\": null}", 32);
    ASSERT_TRUE(value.has_value());
    ASSERT_EQ(value->kind, Kind::object);
    ASSERT_EQ(value->members.size(), 3u);  // a repeated key is kept for the caller
    EXPECT_EQ(value->members[0].key, "t");
    // The pair d83d de00 joins to U+1F600: 0x10000 plus 0x3D shifted left by 10 plus 0x200. That
    // is the four bytes F0 9F 98 80.
    EXPECT_EQ(value->members[0].value.text, "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\\");
    EXPECT_EQ(value->members[1].value.kind, Kind::number);
    // Sign, trailing zero and exponent survive as written, so the reader itself loses no
    // precision.
    EXPECT_EQ(value->members[1].value.text, "-12.50e-1");
    EXPECT_EQ(value->members[2].value.kind, Kind::null);
}

TEST(JsonReader, ReadsAValueAtAPositionWithinTheViewOnly) {
    std::string text = "xx[1, {\"a\": true}] rest";
    // Reading starts at index 2, past "xx", and the value takes 16 bytes, so the end reported is
    // 18.
    auto parsed = parse_value(text, 2, 32);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(text.substr(parsed->end), " rest");
    ASSERT_EQ(parsed->value.items.size(), 2u);
    EXPECT_TRUE(parsed->value.items[1].members[0].value.boolean);

    // The closing quote and bracket lie past the view's end.
    std::string whole = "[\"abc\"]";
    // The views stop before the closing quote and before the closing bracket. The bytes after them
    // would complete the value, so a reader that ignored the view's length would wrongly succeed.
    EXPECT_FALSE(parse_value(std::string_view(whole).substr(0, 5), 0, 32));
    EXPECT_FALSE(parse_value(std::string_view(whole).substr(0, 6), 0, 32));
    EXPECT_FALSE(parse_value("\"\\u00e", 0, 32));
}

// Lenient reading keeps what strict reading refuses, and where a "\u"
// escape is bad it costs one U+FFFD and reading goes on after the digits.
TEST(JsonReader, ReadsStringsLenientlyWhereStrictReadingFails) {
    const std::string kFffd = "\xEF\xBF\xBD";
    const struct {
        std::string text;
        std::optional<std::string> strict;  // nothing: refused
        std::string lenient;
    } cases[] = {
        {R"("a\tb\u00e9")", "a\tb\xC3\xA9", "a\tb\xC3\xA9"},
        {"\"a\tb\"", std::nullopt, "a\tb"},
        {R"("\x\'")", std::nullopt, "x'"},
        {R"("\u0000")", std::string(1, '\0'), kFffd},
        {R"("\u12x")", std::nullopt, kFffd + "x"},
        {R"("\udc00\ud83d")", std::nullopt, kFffd + kFffd},
        {R"("\ud83d\u0041")", std::nullopt, kFffd + "A"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto &c : cases) {
        std::string out;
        // The added " rest" shows that the reported end is the index after the closing quote and
        // not the end of the input.
        const auto strict = read_string(c.text + " rest", 0, out, Escapes::strict);
        EXPECT_EQ(strict.has_value(), c.strict.has_value()) << c.text;
        // After a refusal the contents of the output are left unchecked, so callers can't count on
        // them.
        if (strict && c.strict) {
            EXPECT_EQ(out, *c.strict) << c.text;
            EXPECT_EQ(*strict, c.text.size()) << c.text;
        }
        // The output still holds the strict result here, so the expected text also shows that a
        // read replaces the string and does not append to it.
        const auto lenient = read_string(c.text + " rest", 0, out, Escapes::lenient);
        ASSERT_TRUE(lenient.has_value()) << c.text;
        EXPECT_EQ(*lenient, c.text.size()) << c.text;
        EXPECT_EQ(out, c.lenient) << c.text;
    }
    // Neither reads past the view's end, nor past an escaped NUL.
    std::string out;
    for (const Escapes escapes : {Escapes::strict, Escapes::lenient}) {
        EXPECT_FALSE(read_string(std::string_view("\"ab\"", 3), 0, out, escapes));
        // The length 4 is given because a view built from the pointer alone would end at the NUL.
        // Lenient reading turns an escaped x into x, yet refuses an escaped NUL.
        EXPECT_FALSE(read_string(std::string_view("\"\\\0\"", 4), 0, out, escapes));
        EXPECT_FALSE(read_string("\"ab\\", 0, out, escapes));
    }
}

}  // namespace
