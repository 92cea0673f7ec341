// Reading converted HTML and RTF into text.
#include "bindings/druvo_attributed_string.h"

#include <gtest/gtest.h>

namespace {

// Each row pairs HTML with the exact text read from it. Tags go, entities are decoded once, blocks
// are parted by one newline and the last leaves none behind. In the first row the final newline is
// dropped but the no-break space from &nbsp; stays, so the end must not be trimmed of every kind
// of space.
TEST(DruvoAttributedStringReader, HtmlText) {
    const struct {
        const char *html;
        const char *text;
    } cases[] = {
        {"<p>a &amp; b &lt;c&gt; &#233; &#x263A; &nbsp;</p>\n", "a & b <c> \xc3\xa9 \xe2\x98\xba \xc2\xa0"},
        {"<h1>T</h1>\n<p>x <em>y</em></p>\n<ul>\n<li>one</li>\n<li>two</li>\n</ul>\n",
         "T\nx y\none\ntwo"},
        {"<html><head><title>No</title><style>p{}</style></head><body><p>Yes</p>"
         "<script>var a = '<p>';</script></body></html>",
         "Yes"},
        {"<header>kept</header>", "kept"},
        {"a &bogus; &#xZZ; &", "a &bogus; &#xZZ; &"},
        {"<p>unterminated", "unterminated"},
    };
    for (const auto &c : cases) {
        const auto read = DruvoAttributedString::read(c.html, DruvoDocumentType::html);
        // An assertion, because the next line dereferences the result; a refused row therefore
        // ends the test and the later rows do not run.
        ASSERT_TRUE(read) << c.html;
        EXPECT_EQ(read->string, c.text) << c.html;
    }
}

TEST(DruvoAttributedStringReader, RtfText) {
    const struct {
        const char *rtf;
        const char *text;
    } cases[] = {
        {"{\\rtf1\\ansi\\deff0\\pard\\par}\n", ""},
        {"{\\rtf1\\ansi{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red0\\green0\\blue0;}"
         "\\f0 Hello \\b bold\\b0\\par\nNext\\tab line \\{x\\}\\\\}",
         "Hello bold\nNext\tline {x}\\"},
        {"{\\rtf1 caf\\'e9 \\u8364? {\\*\\generator skip;}end}", "caf\xc3\xa9 \xe2\x82\xac end"},
        {"{\\rtf1 \\u-3? x}", "\xef\xbf\xbd x"},
        {"{\\rtf1 trailing \\", "trailing "},
        // A character above U+FFFF as its two surrogates; a lone half stays
        // U+FFFD.
        {"{\\rtf1 a\\u-10179?\\u-8704?b}", "a\xf0\x9f\x98\x80" "b"},
        {"{\\rtf1 \\u-10179? \\u-8704?}", "\xef\xbf\xbd \xef\xbf\xbd"},
        {"{\\rtf1 \\u-10179?\\u65?}", "\xef\xbf\xbd" "A"},
    };
    for (const auto &c : cases) {
        const auto read = DruvoAttributedString::read(c.rtf, DruvoDocumentType::rtf);
        ASSERT_TRUE(read) << c.rtf;
        EXPECT_EQ(read->string, c.text) << c.rtf;
    }
}

// 0xFF occurs in no UTF-8 text, and 0xC3 needs a continuation byte where "}" follows. Both readers
// give up the whole document instead of substituting U+FFFD.
TEST(DruvoAttributedStringReader, InvalidUtf8IsRefused) {
    EXPECT_FALSE(DruvoAttributedString::read("<p>\xff</p>", DruvoDocumentType::html));
    EXPECT_FALSE(DruvoAttributedString::read("{\\rtf1 \xc3}", DruvoDocumentType::rtf));
}

}  // namespace
