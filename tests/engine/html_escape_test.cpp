/*
 * Pins how text is escaped for HTML and how references are read back. The escaping tables run each
 * text through plain escaping, escaping that keeps existing references, and the lenient decoder,
 * so the first and last are checked as a pair. A strict decoder is tested beside them, which gives
 * no value for input the escaper could not have written. The last test checks the reference reader
 * that decides what counts as a reference, by its byte length and its UTF-8 text.
 */
#include "base/html_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HtmlEscape, EscapesAndDecodesTheBasicReferences) {
    const struct {
        const char *text;
        const char *escaped;
        const char *kept;
    } cases[] = {
        {"a & b", "a &amp; b", "a &amp; b"},
        {"x\" onclick=\"y", "x&quot; onclick=&quot;y", "x&quot; onclick=&quot;y"},
        {"<b>'", "&lt;b&gt;'", "&lt;b&gt;'"},
        {"&amp; &#38; &#x26; &nbsp;", "&amp;amp; &amp;#38; &amp;#x26; &amp;nbsp;",
         "&amp; &#38; &#x26; &nbsp;"},
        {"&; &#; &#x; &a", "&amp;; &amp;#; &amp;#x; &amp;a", "&amp;; &amp;#; &amp;#x; &amp;a"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::escape_html(c.text), c.escaped) << c.text;
        EXPECT_EQ(druvo::escape_html_keeping_references(c.text), c.kept) << c.text;
        // One decoding pass must undo one escaping pass: "&amp;" becomes "&amp;amp;" and comes
        // back as "&amp;". A decoder that read its own output again would end at "&".
        EXPECT_EQ(druvo::unescape_html_basic(druvo::escape_html(c.text)), c.text) << c.text;
    }
    // An apostrophe is decoded from "&#39;" although escape_html leaves it bare; an ampersand
    // without its semicolon stays.
    EXPECT_EQ(druvo::unescape_html_basic("&#39;&apos;&amp"), "'&apos;&amp");
    // Only the spellings escaping writes are decoded, though others mean the same.
    EXPECT_EQ(druvo::unescape_html_basic("&#38; &#x3C; &copy; &LT;"), "&#38; &#x3C; &copy; &LT;");
    // The strict inverse refuses them.
    EXPECT_EQ(druvo::unescape_escaped_html("&lt;a&gt; &amp; &quot;&#39;"), "<a> & \"'");
    for (const char *text : {"&#38;", "&copy;", "&amp", "a & b", "&apos;"}) {
        EXPECT_FALSE(druvo::unescape_escaped_html(text).has_value()) << text;
    }
}

TEST(HtmlEscape, CharacterReferencesAsHtmlReadsThem) {
    // A hundred nines overflow an integer of any usual width, so the value must saturate instead
    // of wrapping round to some valid character.
    const std::string long_digits = "&#" + std::string(100, '9') + ";";
    // Leading zeros add length but no value: 45 bytes that still mean code 65.
    const std::string padded = "&#" + std::string(40, '0') + "65;";
    const struct {
        std::string text;
        size_t length;
        const char *utf8;
    } references[] = {
        {"&amp;", 5, "&"},
        {"&copy;x", 6, "\xC2\xA9"},
        {"&nbsp;", 6, "\xC2\xA0"},
        {"&alpha;", 7, "\xCE\xB1"},
        // The longest name, and a name that stands for two characters.
        {"&CounterClockwiseContourIntegral;", 33, "\xE2\x88\xB3"},
        {"&NotEqualTilde;", 15, "\xE2\x89\x82\xCC\xB8"},
        {"&#65;", 5, "A"},
        {"&#x41;", 6, "A"},
        {"&#X1F600;", 9, "\xF0\x9F\x98\x80"},
        {padded, padded.size(), "A"},
        // Codes that are no character stand for U+FFFD.
        {"&#0;", 4, "\xEF\xBF\xBD"},
        {"&#xD800;", 8, "\xEF\xBF\xBD"},
        {"&#xDFFF;", 8, "\xEF\xBF\xBD"},
        {"&#x110000;", 10, "\xEF\xBF\xBD"},
        {"&#1114111;", 10, "\xF4\x8F\xBF\xBF"},
        {long_digits, long_digits.size(), "\xEF\xBF\xBD"},
        {"&#xFFFFFFFFFFFFFFFFFFFF;", 24, "\xEF\xBF\xBD"},
    };
    for (const auto &r : references) {
        const druvo::CharacterReference reference = druvo::character_reference_at(r.text, 0);
        EXPECT_EQ(reference.length, r.length) << r.text;
        EXPECT_EQ(reference.utf8, r.utf8) << r.text;
    }
    const std::string too_long = "&" + std::string(40, 'a') + ";";
    for (const char *text : {"&bogus;", "&amp", "&;", "&#;", "&#x;", "&#65", "&#x41 ;", "& amp;",
                                   "&am p;", "&#12a;", "&1abc;", "&", "x&amp;", too_long.c_str()}) {
        EXPECT_FALSE(druvo::character_reference_at(text, 0)) << text;
    }
    // At a position inside the text; the reference may end the text.
    EXPECT_EQ(druvo::character_reference_at("a&lt;", 1).length, 4u);
    // Position 5 is the size of the text, one past its last byte, and must give no reference.
    EXPECT_FALSE(druvo::character_reference_at("a&lt;", 5));
    // Escaping keeps only what is a reference.
    EXPECT_EQ(druvo::escape_html_keeping_references("&hellip; &bogus; &#0000000000064;"),
              "&hellip; &amp;bogus; &#0000000000064;");
}

}  // namespace
