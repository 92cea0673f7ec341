#include "base/html_escape.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ(druvo::unescape_html_basic(druvo::escape_html(c.text)), c.text) << c.text;
    }
    EXPECT_EQ(druvo::unescape_html_basic("&#39;&apos;&amp"), "'&apos;&amp");
}

}  // namespace
