// Re-indentation of finished HTML.
#include "druvo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/c_string.h"
#include "engine_test_support.h"

namespace {

std::string pretty(const std::string &html) {
    return druvo::testing::pass_text(druvo_pretty_print_html(html.c_str()));
}

struct Case {
    const char *html;
    const char *expected;
};

void expect_cases(const std::vector<Case> &cases) {
    for (const auto &c : cases) EXPECT_EQ(pretty(c.html), c.expected) << c.html;
}

TEST(PrettyPrint, NullInputGivesNull) { EXPECT_EQ(druvo_pretty_print_html(nullptr), nullptr); }

TEST(PrettyPrint, BlocksAreIndentedByDepthAndInlinesStayInTheText) {
    expect_cases({
        {"<div><p>Hi <em>there</em></p></div>",
         "<div>\n  <p>\n    Hi <em>there</em>\n  </p>\n</div>\n"},
        {"", ""},
        {"plain text", "plain text"},
        // An inline element at the start of a line is indented like text.
        {"<p><strong>a</strong> b</p>", "<p>\n  <strong>a</strong> b\n</p>\n"},
        // Lines that continue an open inline element are not indented, and a
        // block closing right after an open inline element stays on its line.
        {"<p><em>a\nb</em> c</p>", "<p>\n  <em>a\nb</em> c\n</p>\n"},
        {"<p><em>x</p>", "<p>\n  <em>x</p>\n"},
        // Other tags sit in the text like words.
        {"<p><img src=\"a.png\" alt=\"b\" /></p>", "<p>\n  <img src=\"a.png\" alt=\"b\" />\n</p>\n"},
        {"<!DOCTYPE html><html><body><p>x</p></body></html>",
         "<!DOCTYPE html>\n<html>\n  <body>\n    <p>\n      x\n    </p>\n  </body>\n</html>\n"},
        // Only the exact lower-case names are block tags.
        {"<DIV><p>x</p></DIV>", "<DIV>\n<p>\n  x\n</p>\n</DIV>"},
        {"<paragraph><p>x</p></paragraph>", "<paragraph>\n<p>\n  x\n</p>\n</paragraph>"},
    });
}

TEST(PrettyPrint, ExistingLayoutIsReplaced) {
    expect_cases({
        // The line feed ending a block tag's line is the one written after it.
        {"<p>a</p>\n<ul>\n<li>b</li>\n</ul>\n",
         "<p>\n  a\n</p>\n<ul>\n  <li>\n    b\n  </li>\n</ul>\n"},
        {"<p>a</p>  \r\n<p>b</p>", "<p>\n  a\n</p>\n<p>\n  b\n</p>\n"},
        // A blank line between blocks stays.
        {"<p>a</p>\n\n<p>b</p>", "<p>\n  a\n</p>\n\n<p>\n  b\n</p>\n"},
        // Indentation is replaced by the element's depth.
        {"<div>\n    <p>x</p>\n</div>", "<div>\n  <p>\n    x\n  </p>\n</div>\n"},
        {"<ul>\n\t<li>a\n   b</li>\n</ul>", "<ul>\n  <li>\n    a\n    b\n  </li>\n</ul>\n"},
    });
}

TEST(PrettyPrint, TableRowsFollowEachOtherAtTheCurrentIndentation) {
    expect_cases({
        {"<table><tbody><tr><td>a</td></tr>\n  <tr><td>b</td></tr>\n</tbody></table>",
         "<table>\n  <tbody>\n    <tr>\n      <td>\n        a\n      </td>\n    </tr>\n"
         "    <tr>\n      <td>\n        b\n      </td>\n    </tr>\n  </tbody>\n</table>\n"},
        // Space before anything but a row or the end of the body is kept.
        {"<table><tr><td>a</td></tr>\n\n</table>",
         "<table>\n  <tr>\n    <td>\n      a\n    </td>\n  </tr>\n\n</table>\n"},
        {"<table><tr><td>a</td></tr> <track></table>",
         "<table>\n  <tr>\n    <td>\n      a\n    </td>\n  </tr>\n  <track>\n</table>\n"},
    });
}

TEST(PrettyPrint, LineFeedRunsAreCutToOneBlankLine) {
    expect_cases({
        {"<p>a</p>\n\n\n\n<p>b</p>", "<p>\n  a\n</p>\n\n<p>\n  b\n</p>\n"},
        {"a\n\n\n\n\nb\n\nc", "a\n\nb\n\nc"},
        // Blank-looking lines count as blank once their indentation is gone.
        {"a\n  \n \t\n\nb", "a\n\nb"},
    });
}

TEST(PrettyPrint, SelfClosingBlockTagsOpenNoLevel) {
    expect_cases({
        {"<div><div/><p>x</p></div>", "<div>\n  <div/>\n  <p>\n    x\n  </p>\n</div>\n"},
        {"<div><div /><p>x</p></div>", "<div>\n  <div />\n  <p>\n    x\n  </p>\n</div>\n"},
        {"<div><div class=\"gap\"/><p>x</p></div>",
         "<div>\n  <div class=\"gap\"/>\n  <p>\n    x\n  </p>\n</div>\n"},
    });
}

TEST(PrettyPrint, LessThanSignsThatStartNoTagAreText) {
    expect_cases({
        {"<p>1 < 2 <> 3 </ 4</p>", "<p>\n  1 < 2 <> 3 </ 4\n</p>\n"},
        {"<p>x</p><", "<p>\n  x\n</p>\n<"},
        {"a </", "a </"},
    });
}

TEST(PrettyPrint, TagsEndAtTheirOwnClosingBracket) {
    expect_cases({
        // A `>` inside a quoted attribute value does not end the tag.
        {"<div title=\"a > b\"><p>x</p></div>",
         "<div title=\"a > b\">\n  <p>\n    x\n  </p>\n</div>\n"},
        {"<div title='<p>'>x</div>", "<div title='<p>'>\n  x\n</div>\n"},
        // An unclosed quote falls back to the first `>`.
        {"<div title=\"a><p>x</p>", "<div title=\"a>\n  <p>\n    x\n  </p>\n"},
        // A tag without its `>` runs to the end.
        {"<p>x</p><div class=\"a", "<p>\n  x\n</p>\n<div class=\"a\n"},
        // Markup inside a comment is left alone.
        {"<!-- <div> --><p>x</p>", "<!-- <div> -->\n<p>\n  x\n</p>\n"},
        {"<!--\n<div>\n\n\n</div>\n", "<!--\n<div>\n\n\n</div>\n"},
    });
}

TEST(PrettyPrint, ClosingTagsNeverTakeTheLevelBelowZero) {
    expect_cases({
        {"</div></div><p>x</p>", "</div>\n</div>\n<p>\n  x\n</p>\n"},
        {"<div></div></section></div><div><p>x</p></div>",
         "<div>\n</div>\n</section>\n</div>\n<div>\n  <p>\n    x\n  </p>\n</div>\n"},
    });
}

TEST(PrettyPrint, ScriptStyleAndTextareaContentIsCopied) {
    expect_cases({
        {"<script>var s = \"<div>\";\n\n\n\n  f();\n</script>",
         "<script>var s = \"<div>\";\n\n\n\n  f();\n</script>"},
        {"<div><style>\n  p > a { color: red }\n</style></div>",
         "<div>\n  <style>\n  p > a { color: red }\n</style>\n</div>\n"},
        {"<textarea>  a\n\n\n  <p>b</p></textarea>", "<textarea>  a\n\n\n  <p>b</p></textarea>"},
    });
}

TEST(PrettyPrint, InlineCodeKeepsItsContent) {
    expect_cases({
        {"<p>Use <code>a\n\n\n  <div>b</div></code> now</p>",
         "<p>\n  Use <code>a\n\n\n  <div>b</div></code> now\n</p>\n"},
        // After the code element the text is laid out again.
        {"<p><code>x\n</code></p>", "<p>\n  <code>x\n</code>\n</p>\n"},
    });
}

TEST(PrettyPrint, PreBlocksSitOnTheirOwnLines) {
    expect_cases({
        {"<ul><li><pre><code>x\n</code></pre></li></ul>",
         "<ul>\n  <li>\n    <pre><code>x\n</code></pre>\n  </li>\n</ul>\n"},
        {"<p>a</p><pre>b</pre><p>c</p>", "<p>\n  a\n</p>\n<pre>b</pre>\n<p>\n  c\n</p>\n"},
        {"<li>\n<pre><code>x\n</code></pre>\n</li>\n", "<li>\n  <pre><code>x\n</code></pre>\n</li>\n"},
    });
}

// Every `<pre ...>` element's content, from its opening tag's `>` to the
// `</pre>` that closes it (nested pre elements included).
std::vector<std::string> pre_contents(const std::string &html) {
    std::vector<std::string> contents;
    size_t pos = 0;
    while ((pos = html.find("<pre", pos)) != std::string::npos) {
        const size_t begin = html.find('>', pos) + 1;
        size_t depth = 1;
        size_t scan = begin;
        size_t end = std::string::npos;
        while (depth > 0) {
            const size_t open = html.find("<pre", scan);
            end = html.find("</pre>", scan);
            if (end == std::string::npos) break;
            if (open != std::string::npos && open < end) {
                ++depth;
                scan = open + 4;
            } else {
                --depth;
                scan = end + 6;
            }
        }
        contents.push_back(html.substr(begin, end - begin));
        pos = end;
    }
    return contents;
}

TEST(PrettyPrint, PreContentIsByteIdentical) {
    const std::string code =
        "def f(x):\n"
        "    if x < 3 and y > 2:\n"
        "\n"
        "\n"
        "\n"
        "        return 1\n"
        "  \t  \n"
        "    <div class=\"a\">\n  <p>tags</p>\n</div></tr>\n  <tr>\n"
        "<span>a</span>\n\n\n</span></div>\n";
    const std::vector<std::string> documents = {
        "<pre><code>" + code + "</code></pre>",
        "<div><ul>\n<li>\n<p>a</p>\n<pre><code class=\"language-py\">" + code +
            "</code></pre>\n</li>\n</ul></div>\n",
        "<blockquote>\n<blockquote>\n<pre lang=\"x\"><code>\n\n" + code +
            "\n</code></pre>\n</blockquote>\n</blockquote>\n<pre>" + code + "</pre>",
        // Text between the code element and the end of pre belongs to pre too.
        "<table><tr><td><pre><code>" + code + "</code>\n\n\n  <div>x</div>\n</pre></td></tr></table>",
        "<section><pre>" + code + "<pre>\n\n\n  nested\n</pre>\n\n\n  " + code + "</pre></section>",
        // Code ending without a line feed at deep indentation.
        "<div><div><div><pre><code>  a\n  b</code></pre></div></div></div>",
    };
    for (const auto &document : documents) {
        const std::vector<std::string> before = pre_contents(document);
        ASSERT_FALSE(before.empty());
        EXPECT_EQ(pre_contents(pretty(document)), before) << document;
    }
}

TEST(PrettyPrint, DeepNestingStaysLinearInSize) {
    const int depth = 50000;
    std::string html;
    for (int i = 0; i < depth; ++i) html += "<div>";
    html += "x";
    for (int i = 0; i < depth; ++i) html += "</div>";
    const std::string result = pretty(html);
    ASSERT_NE(result, "<NULL>");
    // Indentation stops growing at some depth instead of reaching 100000 columns.
    EXPECT_LT(result.size(), html.size() * 100);
    EXPECT_EQ(result.substr(0, 8), "<div>\n  ");
    EXPECT_EQ(result.substr(result.size() - 7), "</div>\n");
}

}  // namespace
