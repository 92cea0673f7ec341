// Definition lists: the text pass itself (exact output, or no change), the
// rendering of terms and definitions, and the pass inside a whole conversion.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "blocks/block_extensions.h"
#include "core/c_string.h"
#include "druvo.h"

namespace {

// The pass's new text, or nothing when it keeps the text.
std::optional<std::string> pass(const std::string &markdown, bool unsafe = false) {
    druvo::CString out(druvo_process_definition_lists(markdown.c_str(), unsafe));
    if (!out) return std::nullopt;
    return std::string(out.get());
}

size_t count(const std::string &text, const std::string &part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

struct Rewrite {
    const char *name;
    std::string markdown;
    std::string expected;
};

TEST(DefinitionListPass, WritesTermsAndDefinitionsAsHtml) {
    const Rewrite cases[] = {
        {"term and definition, text after",
         "Apple\n: A fruit\n\nrest\n",
         "<dl>\n<dt>Apple</dt>\n<dd>A fruit</dd>\n</dl>\n\nrest\n"},
        {"two definitions of one term",
         "Kiwi\n: A small fruit\n: Also a bird\n",
         "<dl>\n<dt>Kiwi</dt>\n<dd>A small fruit</dd>\n<dd>Also a bird</dd>\n</dl>\n\n"},
        {"blank lines between term and definition are dropped",
         "Term\n\n\n: def\n", "<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n\n"},
        {"a blank line between definitions keeps one list",
         "T\n: a\n\n: b\n", "<dl>\n<dt>T</dt>\n<dd>a</dd>\n<dd>b</dd>\n</dl>\n\n"},
        {"double-colon marker and indented marker",
         "T\n:: a\n  : b\n", "<dl>\n<dt>T</dt>\n<dd>a</dd>\n<dd>b</dd>\n</dl>\n\n"},
        {"each term line starts a list of its own",
         "A\n: a\nB\n: b\n",
         "<dl>\n<dt>A</dt>\n<dd>a</dd>\n</dl>\n\n<dl>\n<dt>B</dt>\n<dd>b</dd>\n</dl>\n\n"},
        {"one-line form", "Tea :: A drink\n", "<dl>\n<dt>Tea</dt>\n<dd>A drink</dd>\n</dl>\n\n"},
        {"one-line form after a held-back line",
         "Intro\nTea :: A drink\nCoffee :: Another\n",
         "Intro\n<dl>\n<dt>Tea</dt>\n<dd>A drink</dd>\n<dt>Coffee</dt>\n<dd>Another</dd>\n"
         "</dl>\n\n"},
        {"definition without a term still gets a list", ": alone\n",
         "<dl>\n<dd>alone</dd>\n</dl>\n\n"},
        {"inline markup and smart punctuation",
         "*Term*\n: def *x* \"q\" -- `c`\n",
         "<dl>\n<dt><em>Term</em></dt>\n<dd>def <em>x</em> \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x93 "
         "<code>c</code></dd>\n</dl>\n\n"},
        {"indented continuation stays in the definition",
         "T\n: d\n    more\n    still\n",
         "<dl>\n<dt>T</dt>\n<dd>d\n    more\n    still\n</dd>\n</dl>\n\n"},
        {"headings and list items are never terms",
         "# Head\n: a\n- item\n: b\n",
         "# Head\n<dl>\n<dd>a</dd>\n</dl>\n\n- item\n<dl>\n<dd>b</dd>\n</dl>\n\n"},
        {"a fence closes the list and its content stays",
         "T\n: d\n```\nX\n: not a definition\n```\nafter\n",
         "<dl>\n<dt>T</dt>\n<dd>d</dd>\n</dl>\n\n```\nX\n: not a definition\n```\nafter\n"},
        {"a stray backtick earlier does not hide definitions",
         "It`s\n\nTerm\n: def\n", "It`s\n\n<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n\n"},
        {"a reference definition holding :: is copied, not split",
         "[x]: /a::b\nTea :: drink\n",
         "[x]: /a::b\n<dl>\n<dt>Tea</dt>\n<dd>drink</dd>\n</dl>\n\n"},
        {"CRLF lines", "Apple\r\n: A fruit\r\nrest\r\n",
         "<dl>\n<dt>Apple</dt>\n<dd>A fruit</dd>\n</dl>\n\nrest\r\n"},
    };
    for (const Rewrite &c : cases) {
        EXPECT_EQ(pass(c.markdown), c.expected) << c.name;
    }
}

TEST(DefinitionListPass, KeepsTextWithoutDefinitions) {
    const Rewrite cases[] = {
        {"no colon marker", "Plain text\nwith: a colon\nand http://example.com\n", ""},
        {"fenced div markers", "::: note\ntext\n:::\n", ""},
        {"double colon before a slash", "see a::/b\n", ""},
        {"double colon inside words", "Use std::vector, :smile::heart: and a:: b\n", ""},
        {"attribute list", "text {::comment} x\n", ""},
        {"double colon in a code span", "`a :: b`\n", ""},
        {"double colon in a code span from an earlier line", "some `code\nx :: y` end\n", ""},
        {"marker inside a code span from an earlier line", "Some `code\n: not def` end\n", ""},
        {"definition syntax inside fenced code", "```\nTerm\n: def\nA :: b\n```\n", ""},
        {"tilde fence", "~~~~\nTerm\n: def\n~~~~\n", ""},
        {"indented code", "    Term\n    : def\n", ""},
        {"caption below a table", "| a | b |\n|---|---|\n| 1 | 2 |\n: Caption\n", ""},
        {"caption above a table", "Text\n\n: Caption\n\n| a | b |\n|---|---|\n", ""},
        {"marker without a blank after it", "Term\n:def\n", ""},
        {"nothing after the double colon", "ends with ::\n", ""},
        // A "::" in a list item, quote, heading or table row is its text.
        {"double colon in list items",
         "* test: don't connect to :: (use localhost instead)\n- a :: b\n2. c :: d\n", ""},
        {"double colon in a quote, a heading, a table row",
         "> a :: b\n\n# Scope :: resolution\n\n| x :: y |\n", ""},
    };
    for (const Rewrite &c : cases) {
        EXPECT_EQ(pass(c.markdown), std::nullopt) << c.name;
    }
    EXPECT_EQ(druvo_process_definition_lists(nullptr, false), nullptr);
}

TEST(DefinitionListPass, ReferenceLinksResolveAgainstTheWholeDocument) {
    const Rewrite cases[] = {
        {"full reference defined at the end",
         "Term\n: See [docs][d]\n\nText.\n\n[d]: /docs\n",
         "<dd>See <a href=\"/docs\">docs</a></dd>"},
        {"collapsed reference, label case and spacing differ",
         "See [Big   Docs][] :: x\n\n[big docs]: /big \"Title\"\n",
         "<a href=\"/big\" title=\"Title\">Big   Docs</a></dt>"},
        {"title on the next line", "T\n: [t]\n\n[t]: /t\n  'On next line'\n",
         "<dd><a href=\"/t\" title=\"On next line\">t</a></dd>"},
        {"non-ASCII label in another case", "T\n: [\xC3\x9C" "ber]\n\n[\xC3\xBC" "ber]: /u\n",
         "<dd><a href=\"/u\">\xC3\x9C" "ber</a></dd>"},
        {"definition inside a block quote", "T\n: [q]\n\n> [q]: /q\n",
         "<dd><a href=\"/q\">q</a></dd>"},
        {"the first of two definitions wins", "T\n: [w]\n\n[w]: /first\n\n[W]: /second\n",
         "<dd><a href=\"/first\">w</a></dd>"},
        {"a definition inside fenced code does not count", "T\n: [f]\n\n```\n[f]: /f\n```\n",
         "<dd>[f]</dd>"},
        {"an unclosed fence later swallows nothing",
         "Term\n: def *x* [d]\n\n[d]: /d\n\n```\nnever closed\n",
         "<dd>def <em>x</em> <a href=\"/d\">d</a></dd>"},
        {"an unclosed HTML comment later swallows nothing", "Term\n: def *x*\n\n<!-- open\n",
         "<dd>def <em>x</em></dd>"},
        {"a fence right after a reference definition is not taken along",
         "T\n: [r] *x*\n\n[r]: /r\n```\ncode\n```\n", "<dd><a href=\"/r\">r</a> <em>x</em></dd>"},
    };
    for (const Rewrite &c : cases) {
        const auto out = pass(c.markdown);
        ASSERT_TRUE(out.has_value()) << c.name;
        EXPECT_NE(out->find(c.expected), std::string::npos) << c.name << "\n" << *out;
    }
}

TEST(DefinitionListPass, OnlyLinesShorterThan4095BytesBecomeTerms) {
    const std::string longest(4094, 'a');
    EXPECT_EQ(pass(longest + "\n: d\n"),
              "<dl>\n<dt>" + longest + "</dt>\n<dd>d</dd>\n</dl>\n\n");
    const std::string too_long(4095, 'a');
    EXPECT_EQ(pass(too_long + "\n: d\n"), too_long + "\n<dl>\n<dd>d</dd>\n</dl>\n\n");
}

TEST(DefinitionListPass, RawHtmlOnlyWhenUnsafe) {
    const std::string markdown = "<b>T</b> :: <span class=\"x\">d</span>\n";
    EXPECT_EQ(pass(markdown, true),
              "<dl>\n<dt><b>T</b></dt>\n<dd><span class=\"x\">d</span></dd>\n</dl>\n\n");
    const auto safe = pass(markdown, false);
    ASSERT_TRUE(safe.has_value());
    EXPECT_EQ(safe->find("<span"), std::string::npos) << *safe;
    EXPECT_EQ(safe->find("<b>"), std::string::npos) << *safe;
    EXPECT_NE(safe->find("raw HTML omitted"), std::string::npos) << *safe;
}

std::string convert(const std::string &markdown, int mode) {
    druvo_options options = druvo_options_for_mode(mode);
    druvo::CString html(druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options));
    return html ? std::string(html.get()) : std::string();
}

TEST(DefinitionListConversion, ListsReachThePage) {
    for (int mode : {DRUVO_MODE_UNIFIED, DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN}) {
        const std::string html =
            convert("Intro paragraph.\n\nKiwi\n: A small fruit\n: Also a bird\n\n"
                    "Tea :: A drink\n\nAfter.\n",
                    mode);
        EXPECT_EQ(count(html, "<dl>"), 1u) << mode << "\n" << html;
        EXPECT_EQ(count(html, "<dt>"), 2u) << mode;
        EXPECT_EQ(count(html, "<dd>"), 3u) << mode;
        EXPECT_NE(html.find("<dd>A small fruit</dd>"), std::string::npos) << mode;
        EXPECT_NE(html.find("<p>After.</p>"), std::string::npos) << mode;
    }
    const std::string gfm = convert("Kiwi\n: A small fruit\n", DRUVO_MODE_GFM);
    EXPECT_EQ(gfm.find("<dl>"), std::string::npos) << gfm;
}

TEST(DefinitionListConversion, ListItemsKeepTheirDoubleColons) {
    EXPECT_EQ(convert("* test: connect to :: (use localhost instead)\n"
                      "* net: support addresses ending in :: (Josh)\n",
                      DRUVO_MODE_UNIFIED),
              "<ul>\n<li>test: connect to :: (use localhost instead)</li>\n"
              "<li>net: support addresses ending in :: (Josh)</li>\n</ul>\n");
}

}  // namespace
