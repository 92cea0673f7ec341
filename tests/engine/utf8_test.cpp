// The UTF-8 check that lets well-formed text skip the parser's own.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8.h"
#include "engine_test_support.h"

namespace {

using namespace std::string_view_literals;
using druvo::testing::convert;

// The sv suffix keeps the length of each literal, so the bytes after an embedded NUL are part of
// the text. NUL is expected to fail although UTF-8 can encode it, because CommonMark has it
// replaced and text that passes skips the parser's own check.
TEST(Utf8Check, AcceptsWellFormedTextOnly) {
    struct Case {
        const char *name;
        std::string_view text;
        bool valid;
    };
    // The three overlong forms all spell U+002F, which needs one byte. F4 8F BF BF is U+10FFFF,
    // the last code point, and F4 90 80 80 is the one after it.
    const Case cases[] = {
        {"empty", ""sv, true},
        {"ASCII longer than a word", "plain text, longer than eight bytes\n"sv, true},
        {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"sv, true},
        {"highest code point", "\xF4\x8F\xBF\xBF"sv, true},
        {"NUL in a word", "abc\0defghijk"sv, false},
        {"NUL at the end", "abc\0"sv, false},
        {"lone continuation byte", "ab\x80 cd"sv, false},
        {"truncated at the end", "long enough text \xE2\x82"sv, false},
        {"lead byte before ASCII", "\xC3(abcdefgh"sv, false},
        {"overlong two bytes", "\xC0\xAF"sv, false},
        {"overlong three bytes", "\xE0\x80\xAF"sv, false},
        {"overlong four bytes", "\xF0\x80\x80\xAF"sv, false},
        {"surrogate", "\xED\xA0\x80"sv, false},
        {"past U+10FFFF", "\xF4\x90\x80\x80"sv, false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80"sv, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(druvo::is_valid_utf8(c.text), c.valid) << c.name;
    }
}

TEST(Utf8Check, IllFormedInputStillBecomesReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    for (int mode : {DRUVO_MODE_COMMONMARK, DRUVO_MODE_GFM, DRUVO_MODE_UNIFIED}) {
        // The parser gives one mark for the pair C0 AF, where code_points() gives one for each
        // byte.
        EXPECT_EQ(convert("a\xC0\xAF b\n", mode), "<p>a" + replacement + " b</p>\n")
            << mode;
        // The well-formed counterpart must come through with its bytes unchanged.
        EXPECT_EQ(convert("caf\xC3\xA9\n", mode), "<p>caf\xC3\xA9</p>\n") << mode;
    }
}

}  // namespace
