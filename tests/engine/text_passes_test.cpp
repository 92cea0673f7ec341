// The pipeline's own passes over the Markdown source: autolinks, alphabetic
// lists, table column spans and captions, hashtags, proofreader marks,
// Liquid-tag protection and nested ordered sub-lists.
#include "passes/source/text_passes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_support.h"

namespace {

using druvo::NestedListFacts;
using druvo::PassResult;
using druvo::testing::convert;

// A pass's text: its result, or the input it kept.
std::string text_of(const PassResult &result, const std::string &input) {
    return result ? *result : input;
}

struct Case {
    const char *input;
    const char *expected;
};

// ---- Autolinks ---------------------------------------------------------------------

std::string autolinked(const std::string &text, bool tables = true) {
    return text_of(druvo::process_autolinks(text, tables), text);
}

// Addresses are written with their ASCII punctuation but "/" escaped, so that
// the link reads back as exactly the address.
TEST(Autolinks, BareAddressesBecomeLinksThatReadBackAsWritten) {
    const Case cases[] = {
        {"see https://x.io, ok", R"(see [https\://x\.io](https\://x\.io), ok)"},
        {"https://x.io/__init__.py",
         R"([https\://x\.io/\_\_init\_\_\.py](https\://x\.io/\_\_init\_\_\.py))"},
        {"https://x.io/~u/a~b", R"([https\://x\.io/\~u/a\~b](https\://x\.io/\~u/a\~b))"},
        {"https://x.io/?a=1&amp;b",
         R"([https\://x\.io/\?a\=1\&amp\;b](https\://x\.io/\?a\=1\&amp\;b))"},
        {"write me@x.io now", R"(write [me\@x\.io](mailto:me\@x\.io) now)"},
        {"mailto:me@x.io", R"([mailto\:me\@x\.io](mailto\:me\@x\.io))"},
        // E-mail addresses need no white space before them.
        {"(me@x.io)", R"(([me\@x\.io](mailto:me\@x\.io)))"},
        {"**me@x.io**", R"(**[me\@x\.io](mailto:me\@x\.io)**)"},
        {"`a`b@x.io", R"(`a`[b\@x\.io](mailto:b\@x\.io))"},
        // An escaped bracket opens no link text.
        {"\\[ see https://x.io", R"(\[ see [https\://x\.io](https\://x\.io))"},
    };
    for (const Case &c : cases) EXPECT_EQ(autolinked(c.input), c.expected) << c.input;
}

// What is left out of a web address, as GFM leaves it out: the address is
// shown as the link's text.
TEST(Autolinks, WebAddressesEndWhereGfmEndsThem) {
    const Case cases[] = {
        {"at http://a.b/c.", "http://a.b/c"},
        {"end https://x.io/p;", "https://x.io/p"},
        {"Default: \"https://x.io/\"", "https://x.io/"},
        {"**https://x.io**", "https://x.io"},
        {"_https://x.io/a_b_", "https://x.io/a_b"},
        {"~~https://x.io/a~~", "https://x.io/a"},
        {"is it https://x.io/a?!", "https://x.io/a"},
        {"'https://x.io/a':", "https://x.io/a"},
        {"https://x.io/a&amp;", "https://x.io/a"},  // with the entity the ";" closes
        {"https://x.io/a&#59;", "https://x.io/a&#59"},
        {"https://x.io/a&b", "https://x.io/a&b"},
        {"(see https://x.io/a)", "https://x.io/a"},
        {"https://en.wiki.org/A_(b)", "https://en.wiki.org/A_(b)"},
        {"https://x.io/a(b)))", "https://x.io/a(b)"},
        {"https://x.io/a>b<c", "https://x.io/a>b"},
        {"https://x.io/a]b", "https://x.io/a]b"},
        {"https://x", "https://x"},
        {"1https://x.io", "https://x.io"},
    };
    for (const Case &c : cases) {
        const std::string out = autolinked(c.input);
        const size_t open = out.find('[');
        const size_t close = out.find("](", open);
        ASSERT_TRUE(open != std::string::npos && close != std::string::npos)
            << c.input << " -> " << out;
        std::string shown;
        for (size_t i = open + 1; i < close; ++i) {
            if (out[i] == '\\') ++i;
            shown += out[i];
        }
        EXPECT_EQ(shown, c.expected) << c.input << " -> " << out;
    }
}

TEST(Autolinks, CodeTagsLinksBlocksAndLookalikesStay) {
    const char *unchanged[] = {
        "`https://x.io`",
        "``a https://x.io b``",
        "```\nhttps://x.io\n```\n",
        "~~~\nhttps://x.io\n~~~\n",
        "    https://x.io\n",
        "<img src=\"https://x.io/a.png\" alt='https://y.io'>",
        "<a href=\"x\">https://x.io</a>",
        "<!-- https://x.io -->",
        "[https://x.io](https://y.io)",
        "[text](https://y.io \"https://z.io\")",
        "(https://x.io)",
        "[https://x.io]",
        "{% link https://x.io %}",
        // The parser links these itself, with their backslashes and brackets.
        "<https://x.io/a>",
        "<https://x.io?find=\\*>",
        "<me@x.io> <mailto:me@x.io>",
        "[foo<https://x.io/?search=](uri)>",
        // Reference definitions, with a destination or title on the next line.
        "[ref]: https://x.io",
        "[ref]:\n  https://x.io/a\n",
        "[ref]: https://x.io/a\n  \"https://x.io/title\"\n",
        "[ref]:\nhttps://x.io/a\n(https://x.io/title)\n",
        // No host, or one GFM does not take.
        "https://",
        "https://-x.io https://.io https://x.y_z/ https://a_b",
        "xhttps://x.io/a",
        // Not e-mail addresses.
        "icon x@2x.png and y@3x.webp",
        "a@b no dot, @x.io no name, a@-x.",
        "Update to tar@2.0.0. (pkg@1.2.3)",
        "me@x.2 a.b@xyz me@x.io- me@x.e_ me@x.io@y.io",
        "git clone git@host.example:group/repo.git",
        "ssh://git@host.example/x.git",
        "see me@x.io/path",
        "caf\xC3\xA9@x.io me@x.exampl\xC3\xA9",
        "xmailto:me@x.io mailto:x mailto:me@x",
    };
    for (const char *text : unchanged) EXPECT_EQ(autolinked(text), text);
}

TEST(Autolinks, HtmlBlocksStayAndEndWhereTheParserEndsThem) {
    const char *unchanged[] = {
        "<div>\nhttps://x.io\n</div>\n",
        "  <DIV class=\"a\">\nhttps://x.io\n",
        "text\n<div>\nhttps://x.io\n",  // a block tag interrupts a paragraph
        "<pre>\n\nhttps://x.io\n</pre>\n",
        "<!-- a\n\nhttps://x.io\n-->\n",
        "<?php\n\nhttps://x.io ?>\n",
        "<!DOCTYPE html\nhttps://x.io>\n",
        "<![CDATA[\n\nhttps://x.io\n]]>\n",
        "<x-y a=\"1\">\nhttps://x.io me@x.io\n",
        "# Title\n<x-y>\nhttps://x.io\n",
    };
    for (const char *text : unchanged) EXPECT_EQ(autolinked(text), text);
    const Case cases[] = {
        // Blocks of block tags and other tags end at a blank line; the others
        // at the line holding their closing text.
        {"<div>\n\nhttps://x.io", "<div>\n\n[https\\://x\\.io](https\\://x\\.io)"},
        {"<!-- a -->\nhttps://x.io", "<!-- a -->\n[https\\://x\\.io](https\\://x\\.io)"},
        {"<pre>\na\n</PRE> b\nhttps://x.io",
         "<pre>\na\n</PRE> b\n[https\\://x\\.io](https\\://x\\.io)"},
        // Any other tag alone on its line cannot interrupt a paragraph.
        {"text\n<x-y>\nhttps://x.io", "text\n<x-y>\n[https\\://x\\.io](https\\://x\\.io)"},
        {"<span>https://x.io</span>", "<span>[https\\://x\\.io](https\\://x\\.io)</span>"},
    };
    for (const Case &c : cases) EXPECT_EQ(autolinked(c.input), c.expected) << c.input;
}

TEST(Autolinks, AddressesInTableRowsEndAtTheBar) {
    const std::string table = "| a | b |\n|---|---|\n| https://x.io/a|b |\n";
    EXPECT_EQ(autolinked(table),
              "| a | b |\n|---|---|\n| [https\\://x\\.io/a](https\\://x\\.io/a)|b |\n");
    EXPECT_EQ(autolinked("a | b\n--|--\nc\nhttps://x.io/a|b\n\nhttps://x.io/c|d"),
              "a | b\n--|--\nc\n[https\\://x\\.io/a](https\\://x\\.io/a)|b\n\n"
              "[https\\://x\\.io/c\\|d](https\\://x\\.io/c\\|d)");
    // Without tables, or outside one, the bar is part of the address.
    EXPECT_EQ(autolinked(table, false),
              "| a | b |\n|---|---|\n| [https\\://x\\.io/a\\|b](https\\://x\\.io/a\\|b) |\n");
    EXPECT_EQ(autolinked("a https://x.io/a|b\n"),
              "a [https\\://x\\.io/a\\|b](https\\://x\\.io/a\\|b)\n");
}

TEST(Autolinks, AnUnclosedBacktickOrTagDoesNotHideTheRest) {
    const std::string link = "[https\\://x\\.io](https\\://x\\.io)";
    EXPECT_EQ(autolinked("it`s https://x.io"), "it`s " + link);
    EXPECT_EQ(autolinked("a < b https://x.io"), "a < b " + link);
    EXPECT_EQ(autolinked("a <b c\n\nhttps://x.io >"), "a <b c\n\n" + link + " >");
    EXPECT_EQ(autolinked("[open\n\nhttps://x.io"), "[open\n\n" + link);
    EXPECT_EQ(autolinked("<https://x.io\nhttps://x.io"), "<" + link + "\n" + link);
}

TEST(Autolinks, CodeSpansAfterAnUnclosedRunAreStillFound) {
    const std::string link = "[https\\://b\\.io](https\\://b\\.io)";
    // The first run finds no closer; the pair after it is a span, the last
    // run of two is not closed.
    for (const std::string opener : {"x `", "x ``````````````````````"}) {
        EXPECT_EQ(autolinked(opener + " `` https://a.io `` `` https://b.io"),
                  opener + " `` https://a.io `` `` " + link);
    }
    EXPECT_EQ(autolinked("x ``` a ` https://a.io ` ``` `` https://b.io"),
              "x ``` a ` https://a.io ` ``` `` " + link);
    // A blank line ends every span.
    EXPECT_EQ(autolinked("x ```` `` y\n\n`` https://b.io"), "x ```` `` y\n\n`` " + link);
}

// The parser's autolink extension (GFM, Unified) links what it reads as an
// e-mail address; those we refuse become text again, and links the author
// wrote stay.
TEST(Autolinks, MailLinksWeRefuseBecomeTextAgain) {
    for (int mode : {int{DRUVO_MODE_GFM}, int{DRUVO_MODE_UNIFIED}, int{DRUVO_MODE_MULTIMARKDOWN}}) {
        SCOPED_TRACE(mode);
        for (const char *text : {"git@host.example:group/repo.git\n",
                                 "ssh://git@host.example/x.git\n", "me@x.example@y.example\n",
                                 "see logo@2x.png\n"}) {
            EXPECT_EQ(convert(text, mode).find("mailto:"), std::string::npos) << text;
        }
        const std::string authored =
            convert("Write [me@x.example](mailto:me@x.example): now\n", mode);
        EXPECT_NE(authored.find("<a href=\"mailto:me@x.example\">me@x.example</a>: now"),
                  std::string::npos)
            << authored;
        const std::string angle = convert("<me@x.example>/\n", mode);
        EXPECT_NE(angle.find("<a href=\"mailto:me@x.example\">"), std::string::npos) << angle;
    }
}

// ---- Alphabetic lists ----------------------------------------------------------------

std::string alpha(const std::string &text, NestedListFacts *facts = nullptr) {
    NestedListFacts local;
    return text_of(druvo::process_alpha_lists(text, facts != nullptr ? *facts : local), text);
}

TEST(AlphaLists, ItemsBecomeNumberedAfterAMarker) {
    const Case cases[] = {
        {"a. one\nb. two\n", "<!-- druvo-alpha-list-lower -->\n\n1. one\n2. two\n"},
        {"A.  one\nB.\ttwo\n", "<!-- druvo-alpha-list-upper -->\n\n1.  one\n2. two\n"},
        {"  a.\ttab\n  b.\n", "  <!-- druvo-alpha-list-lower -->\n\n  1. tab\n  2. \n"},
        // A letter out of order, or of the other case, starts a new list.
        {"a. one\nc. two\n",
         "<!-- druvo-alpha-list-lower -->\n\n1. one\n<!-- druvo-alpha-list-lower -->\n\n3. two\n"},
        {"a. one\nB.  two\n",
         "<!-- druvo-alpha-list-lower -->\n\n1. one\n<!-- druvo-alpha-list-upper -->\n\n2.  two\n"},
        // A list keeps the letter it starts at: its number shows that letter.
        {"Steps:\n\nc. three\nd. four\n",
         "Steps:\n\n<!-- druvo-alpha-list-lower -->\n\n3. three\n4. four\n"},
        {"C.  three\nD.  four\n", "<!-- druvo-alpha-list-upper -->\n\n3.  three\n4.  four\n"},
        {"1. x\n\n   c. three\n   d. four\n",
         "1. x\n\n   <!-- druvo-alpha-list-lower -->\n\n   3. three\n   4. four\n"},
        // One blank line and deeper lines continue the list; two blank lines end it.
        {"a. one\n\n   more\nb. two\n",
         "<!-- druvo-alpha-list-lower -->\n\n1. one\n\n   more\n2. two\n"},
        {"a. one\n\n\nb. two\n",
         "<!-- druvo-alpha-list-lower -->\n\n1. one\n\n\n<!-- druvo-alpha-list-lower -->\n\n"
         "2. two\n"},
        // A numbered list right after stays a list of its own.
        {"a. one\n\n1. x\n", "<!-- druvo-alpha-list-lower -->\n\n1. one\n\n\n\n \n\n1. x\n"},
        // After "z" the counter would go on to "aa": an "a" starts a new list.
        {"y. a\nz. b\na. c\nb. d\n",
         "<!-- druvo-alpha-list-lower -->\n\n25. a\n26. b\n<!-- druvo-alpha-list-lower -->\n\n"
         "1. c\n2. d\n"},
        {"Z.  a\nA.  b\n",
         "<!-- druvo-alpha-list-upper -->\n\n26.  a\n<!-- druvo-alpha-list-upper -->\n\n1.  b\n"},
        // Right under text a list starts only at "a" or "A": other letters
        // there are words ("z. B." in a sentence).
        {"1. Kurze Angabe\n   z. B. `{{x}}`\n", "1. Kurze Angabe\n   z. B. `{{x}}`\n"},
        {"Text\nc. two\n", "Text\nc. two\n"},
        {"Text\na. one\nc. two\n",
         "Text\n<!-- druvo-alpha-list-lower -->\n\n1. one\n<!-- druvo-alpha-list-lower -->\n\n"
         "3. two\n"},
        {"Text\n\nc. two\n", "Text\n\n<!-- druvo-alpha-list-lower -->\n\n3. two\n"},
        // Not items: no blank after the dot, two letters, code.
        {"a.b\nab. c\n", "a.b\nab. c\n"},
        {"```\na. one\n```\n", "```\na. one\n```\n"},
        // Code of every kind, in a list item too, stays as written.
        {"    a. one\n    b. two\n", "    a. one\n    b. two\n"},
        {"1. Fixes\n\n        a. one\n        b. two\n", "1. Fixes\n\n        a. one\n        b. two\n"},
        {"- x\n  ```\n  a. one\n  ```\n", "- x\n  ```\n  a. one\n  ```\n"},
        {"<pre>\na. one\n</pre>\n", "<pre>\na. one\n</pre>\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(alpha(c.input), c.expected) << c.input;
}

// A capital and a dot with one space is an initial far more often than an
// item; lower-case letters keep the one-blank rule.
TEST(AlphaLists, CapitalInitialsStayText) {
    const Case cases[] = {
        {"U. Dogrusoz, E. Giral\n", "U. Dogrusoz, E. Giral\n"},
        {"B. Russell\nC. Darwin\n", "B. Russell\nC. Darwin\n"},
        {"J.\n", "J.\n"},
        {"  A. x\n", "  A. x\n"},
        {"A. \tx\n", "<!-- druvo-alpha-list-upper -->\n\n1. \tx\n"},
        {"b. x\n", "<!-- druvo-alpha-list-lower -->\n\n2. x\n"},
        // A single-space capital ends a list of capitals.
        {"A.  one\nB. Russell\n", "<!-- druvo-alpha-list-upper -->\n\n1.  one\nB. Russell\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(alpha(c.input), c.expected) << c.input;
    EXPECT_EQ(convert("Cited as:\n\nU. Dogrusoz, E. Giral, A. Cetintas\n", DRUVO_MODE_UNIFIED),
              "<p>Cited as:</p>\n<p>U. Dogrusoz, E. Giral, A. Cetintas</p>\n");
}

TEST(AlphaLists, NestedListsReturnToTheOuterOne) {
    EXPECT_EQ(alpha("a. one\n   a. sub\nb. two\n"),
              "<!-- druvo-alpha-list-lower -->\n\n1. one\n   <!-- druvo-alpha-list-lower -->\n\n"
              "   1. sub\n2. two\n");
}

TEST(AlphaLists, RecordsNestedItemsWithAndWithoutGap) {
    NestedListFacts facts;
    alpha("a. one\n   b. two\n", &facts);
    EXPECT_TRUE(facts.alpha_nested_without_gap);
    EXPECT_FALSE(facts.alpha_nested_after_gap);

    NestedListFacts after_gap;
    alpha("a. one\n\n   b. two\n", &after_gap);
    EXPECT_FALSE(after_gap.alpha_nested_without_gap);
    EXPECT_TRUE(after_gap.alpha_nested_after_gap);
}

TEST(AlphaLists, OutputGrowsBeyondThreeTimesTheInput) {
    // Every item starts a new list: the markers outgrow three times the input,
    // and nothing at the end is dropped.
    std::string input;
    for (int i = 0; i < 2000; ++i) input += "b. x\nd. y\n";
    const std::string result = alpha(input);
    EXPECT_GT(result.size(), 3 * input.size());
    size_t markers = 0;
    for (size_t at = result.find("<!--"); at != std::string::npos; at = result.find("<!--", at + 1)) {
        ++markers;
    }
    EXPECT_EQ(markers, 4000u);
    EXPECT_TRUE(result.ends_with("<!-- druvo-alpha-list-lower -->\n\n4. y\n")) << result;
}

TEST(AlphaLists, PipelineGivesALowerAlphaList) {
    // The marker comment goes; the line end after it stays.
    EXPECT_EQ(convert("a. one\nb. two\n", DRUVO_MODE_UNIFIED),
              "\n<ol style=\"list-style-type: lower-alpha\">\n<li>one</li>\n<li>two</li>\n</ol>\n");
    EXPECT_EQ(convert("A.  one\nB.  two\n", DRUVO_MODE_UNIFIED),
              "\n<ol style=\"list-style-type: upper-alpha\">\n<li>one</li>\n<li>two</li>\n</ol>\n");
    // A list keeps its first letter; under a paragraph line only "a" starts
    // one, as only "1." does for the parser.
    EXPECT_EQ(convert("Steps:\n\nc. three\nd. four\n", DRUVO_MODE_UNIFIED),
              "<p>Steps:</p>\n\n<ol start=\"3\" style=\"list-style-type: lower-alpha\">\n"
              "<li>three</li>\n<li>four</li>\n</ol>\n");
    EXPECT_EQ(convert("Steps:\nc. three\nd. four\n", DRUVO_MODE_UNIFIED),
              "<p>Steps:\nc. three\nd. four</p>\n");
    // Nested, also on a line going on lazily with an item, the letters stay.
    const Case nested[] = {
        {"a. one\n   c. sub\nb. two\n", "<ol start=\"3\" style=\"list-style-type: lower-alpha\">"},
        {"1. foo\na. bar\nc. baz\n", "<ol start=\"3\" style=\"list-style-type: lower-alpha\">"},
        {"- foo\n\n  C.  bar\n", "<ol start=\"3\" style=\"list-style-type: upper-alpha\">"},
    };
    for (const Case &c : nested) {
        const std::string html = convert(c.input, DRUVO_MODE_UNIFIED);
        EXPECT_NE(html.find(c.expected), std::string::npos) << c.input << html;
    }
    // Past "z" a new list starts at "a" rather than counting on to "aa".
    EXPECT_EQ(convert("y. a\nz. b\na. c\n", DRUVO_MODE_UNIFIED),
              "\n<ol start=\"25\" style=\"list-style-type: lower-alpha\">\n<li>a</li>\n"
              "<li>b</li>\n</ol>\n\n<ol style=\"list-style-type: lower-alpha\">\n<li>c</li>\n</ol>\n");
    // Off in CommonMark: a paragraph.
    EXPECT_EQ(convert("a. one\nb. two\n", DRUVO_MODE_COMMONMARK), "<p>a. one\nb. two</p>\n");
}

// ---- Table column spans and captions ---------------------------------------------------

std::string colspans(const std::string &text) {
    return text_of(druvo::process_table_colspans(text), text);
}

std::string captions(const std::string &text) {
    return text_of(druvo::process_table_captions(text), text);
}

TEST(TableColspans, RunsOfPipesBecomeMergeMarkers) {
    const Case cases[] = {
        {"| a | b |\n|---|---|\n| a ||| b |\n", "| a | b |\n|---|---|\n| a | << | << | b |\n"},
        {"| a || b |\r\n|---|---|\r\n", "| a | << | b |\r\n|---|---|\r\n"},
        // Line ends are kept; a missing final one is added.
        {"|a||b|\n|-|-|", "|a| << |b|\n|-|-|\n"},
        // Code, escapes and fenced blocks keep their pipes.
        {"| `a||b` | c\\|| d |\n|---|---|\n", "| `a||b` | c\\|| d |\n|---|---|\n"},
        {"```\n| a ||| b |\n|---|\n```\n", "```\n| a ||| b |\n|---|\n```\n"},
        // "||" in prose that is no table stays, also before a table that merges.
        {"x || y\n", "x || y\n"},
        {"x || y\n| a || b |\n\n| c || d |\n|---|---|\n",
         "x || y\n| a || b |\n\n| c | << | d |\n|---|---|\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(colspans(c.input), c.expected) << c.input;
}

TEST(TableColspans, HeaderRowsAboveTheHeaderGoBelowTheDelimiterWithAMarker) {
    const Case cases[] = {
        {"| | Grouping ||\n| First | Second | Third |\n|---|:---:|---|\n| 1 | 2 | 3 |\n",
         "<!--druvo-header-rows:1-->\n| | Grouping | << |\n|---|:---:|---|\n"
         "| First | Second | Third |\n| 1 | 2 | 3 |\n"},
        // Three rows in a quote; a paragraph line above stays the paragraph's.
        {"Intro\n> | a | b |\n> | c | d |\n> | e | f |\n> |---|---|\n",
         "Intro\n> <!--druvo-header-rows:2-->\n> | a | b |\n> |---|---|\n> | c | d |\n"
         "> | e | f |\n"},
        {"x | y\n| a | b |\n| c | d |\n|---|---|\n",
         "x | y\n<!--druvo-header-rows:1-->\n| a | b |\n|---|---|\n| c | d |\n"},
        // A row of other width, or other indentation, is no header row.
        {"| a |\n| c | d |\n|---|---|\n", "| a |\n| c | d |\n|---|---|\n"},
        {"  | a | b |\n| c | d |\n|---|---|\n", "  | a | b |\n| c | d |\n|---|---|\n"},
        {"```\n| a | b |\n| c | d |\n|---|---|\n```\n",
         "```\n| a | b |\n| c | d |\n|---|---|\n```\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(colspans(c.input), c.expected) << c.input;
    EXPECT_FALSE(druvo::process_table_colspans("| a | b |\n|---|---|\n| c | d |\n"));
}

TEST(TableCaptions, CaptionLinesBecomeBracketedLines) {
    const Case cases[] = {
        {"Table: Results {#tbl .wide}\n", "\n[Results] {#tbl .wide}\n"},
        {"Table: Results {#tbl}", "\n[Results] {#tbl}\n"},
        {"  table:\tLower \r\n", "\n[Lower]\n"},
        // An attribute block must start with "#", "." or ":".
        {"Table: Sets {a}\n", "\n[Sets {a}]\n"},
        // Blank lines between a table and its caption are dropped.
        {"| a |\n|---|\n\n\nTable: Cap\n", "| a |\n|---|\n\n[Cap]\n"},
        // Other blank lines after a table shrink to one.
        {"| a |\n|---|\n\n\ntext\n", "| a |\n|---|\n\ntext\n"},
        {"| a |\n|---|\n  \ntext\n", "| a |\n|---|\n\ntext\n"},
        {"| a |\n|---|\n\n\n", "| a |\n|---|\n\n"},
        {"| a |\n|---|\n\ntext\n", "| a |\n|---|\n\ntext\n"},
        // ": caption" before a table, and next to one; blank lines held after
        // a caption shrink to one.
        {": Before\n\n\n| a |\n|---|\n", "\n[Before]\n\n| a |\n|---|\n"},
        {"| a |\n|---|\n: After\n", "| a |\n|---|\n\n[After]\n"},
        {": not a caption\n", ": not a caption\n"},
        // A caption line begins with its prefix: further in, next to a
        // table or not, "table:" is part of a sentence.
        {"| a |\n|---|\nSee Table: Cap\n", "| a |\n|---|\nSee Table: Cap\n"},
        {"| 1 | 2 |\n|---|---|\n\nFor example, here we decode a table:\n",
         "| 1 | 2 |\n|---|---|\n\nFor example, here we decode a table:\n"},
        {"Some Table: x\n", "Some Table: x\n"},
        {"```\nTable: code\n```\n", "```\nTable: code\n```\n"},
        // A ": " line under a line of text defines that text, table or not.
        {"Latency\n: Time until the first byte.\n\n| a |\n|---|\n",
         "Latency\n: Time until the first byte.\n\n| a |\n|---|\n"},
        {"Term\n: one\n: two\n| a |\n|---|\n", "Term\n: one\n: two\n| a |\n|---|\n"},
        {"Text\n\n: Caption\n\n| a |\n|---|\n", "Text\n\n\n[Caption]\n\n| a |\n|---|\n"},
        // "[Caption]" right under a table is set apart from its rows.
        {"| a |\n|---|\n[Cap] {#c}\n", "| a |\n|---|\n\n[Cap] {#c}\n"},
        {"| a |\n|---|\n| 1 |\n[Cap]\n\ntext\n", "| a |\n|---|\n| 1 |\n\n[Cap]\n\ntext\n"},
        {"| a |\n|---|\n[Cap] and more\n", "| a |\n|---|\n[Cap] and more\n"},
        {"| a |\n|---|\n[^1]\n", "| a |\n|---|\n[^1]\n"},
        {"a | b\n[Cap]\n", "a | b\n[Cap]\n"},
        {"[Cap]\n| a |\n|---|\n", "[Cap]\n| a |\n|---|\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(captions(c.input), c.expected) << c.input;
}

// ---- Hashtags ----------------------------------------------------------------------------

TEST(Hashtags, TagsBecomeSpans) {
    const Case cases[] = {
        {"#tag.", "<span class=\"lthashtag\">#tag</span>."},
        {"a #tag#x", "a <span class=\"lthashtag\">#tag#</span>x"},
        {"x\n#1 and #b!", "x\n<span class=\"lthashtag\">#1</span> and <span "
                          "class=\"lthashtag\">#b</span>!"},
        {"a#tag # x #-y", "a#tag # x #-y"},
        {"    #code\n\t#code", "    #code\n\t#code"},
        {"`#code` ```\n#fenced\n```", "`#code` ```\n#fenced\n```"},
        {"```\n#include <x>\n```\n", "```\n#include <x>\n```\n"},
        {"<p style=\"color: #fff\">", "<p style=\"color: #fff\">"},
        {"#tag\r\n", "<span class=\"lthashtag\">#tag</span>\r\n"},
    };
    for (const Case &c : cases) {
        const PassResult result = druvo::process_hashtags(c.input, false);
        EXPECT_EQ(text_of(result, c.input), c.expected) << c.input;
    }
    EXPECT_EQ(*druvo::process_hashtags("#x", true), "<span class=\"ltstyledtag\">#x</span>");
}

// ---- Proofreader -----------------------------------------------------------------------------

TEST(Proofreader, DeletionsAndHighlightsBecomeCriticMarks) {
    const Case cases[] = {
        {"~~gone~~", "{--gone--}"},
        {"==mark==", "{==mark==}"},
        {"~~two\nlines~~", "{--two\nlines--}"},
        {"`~~gone~~`", "`~~gone~~`"},
        {"```\n~~x~~\n```\n", "```\n~~x~~\n```\n"},
        {"~~~\ncode\n~~~\n", "~~~\ncode\n~~~\n"},
        {"a ~~ b", "a ~~ b"},
        {"~~a `~~` b~~", "{--a `~~` b--}"},
        // The closing mark is not looked for inside fenced code.
        {"~~a\n```\n~~\n```\n", "~~a\n```\n~~\n```\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(text_of(druvo::process_proofreader(c.input), c.input), c.expected) << c.input;
    }
}

// ---- Liquid tags --------------------------------------------------------------------------------

TEST(LiquidTags, CutOutInOrderAndRestoredVerbatim) {
    std::vector<std::string> tags;
    const PassResult result =
        druvo::protect_liquid_tags("a {% include x %} b {%raw%}`{% c %}` {% open", tags);
    ASSERT_TRUE(result);
    // A code span keeps its tag as written.
    EXPECT_EQ(*result, "a DRUVO_LIQUID_TAG_0 b DRUVO_LIQUID_TAG_1`{% c %}` {% open");
    EXPECT_EQ(tags, (std::vector<std::string>{"{% include x %}", "{%raw%}"}));

    std::vector<std::string> none;
    EXPECT_FALSE(druvo::protect_liquid_tags("{% never closed", none));
    EXPECT_TRUE(none.empty());

    // Through the pipeline the tag comes back as written with raw HTML on.
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    ASSERT_TRUE(options.unsafe);
    EXPECT_EQ(convert("{% include x %}\n", options), "<p>{% include x %}</p>\n");
    EXPECT_EQ(convert("a {% if a < b %}\n", options), "<p>a {% if a < b %}</p>\n");
}

// ---- Nested ordered sub-lists ----------------------------------------------------------------------

TEST(NestedOrderedSublists, GapBeforeANestedOrderedItem) {
    NestedListFacts facts;
    PassResult result = druvo::process_nested_ordered_sublists("1. a\n   1. b\n", facts);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "1. a\n\n   1. b\n");
    EXPECT_TRUE(facts.ordered_gap_inserted);
    EXPECT_FALSE(facts.ordered_nested_after_gap);

    NestedListFacts bullet;
    result = druvo::process_nested_ordered_sublists("- a\r\n  1. b\r\n", bullet);
    EXPECT_EQ(*result, "- a\r\n\n  1. b\r\n");

    NestedListFacts gap;
    result = druvo::process_nested_ordered_sublists("1. a\n\n   1. b\n", gap);
    EXPECT_FALSE(result) << "the text is left as it is";
    EXPECT_FALSE(gap.ordered_gap_inserted);
    EXPECT_TRUE(gap.ordered_nested_after_gap);

    // Not nested, not after an item, or inside code; a
    // number other than 1 cannot interrupt the item's paragraph, so it and
    // the deeper lines after it go on with that paragraph.
    for (const char *text : {"1. a\n1. b\n", "text\n   1. b\n", "```\n1. a\n   1. b\n```\n",
                             " * Solaris\n   8.\n", "- a\n  2. b\n    1. c\n", "1. a\n   10. b\n"}) {
        NestedListFacts unchanged;
        result = druvo::process_nested_ordered_sublists(text, unchanged);
        EXPECT_EQ(text_of(result, text), text);
        EXPECT_FALSE(unchanged.ordered_gap_inserted);
    }
}

TEST(NestedOrderedSublists, PipelineKeepsTheListTight) {
    EXPECT_EQ(convert("1. a\n   1. b\n", DRUVO_MODE_UNIFIED),
              "<ol>\n<li>a\n<ol>\n<li>b</li>\n</ol>\n</li>\n</ol>\n");
    EXPECT_EQ(convert("- a\n  01. b\n", DRUVO_MODE_UNIFIED),
              "<ul>\n<li>a\n<ol>\n<li>b</li>\n</ol>\n</li>\n</ul>\n");
}

TEST(NestedOrderedSublists, OtherNumbersGoOnWithTheParagraph) {
    for (int mode : {DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO}) {
        EXPECT_EQ(convert(" * Fix build on Solaris\n   8.\n", mode),
                  "<ul>\n<li>Fix build on Solaris\n8.</li>\n</ul>\n");
        EXPECT_EQ(convert("1. see\n   2. below\n", mode), "<ol>\n<li>see\n2. below</li>\n</ol>\n");
    }
}

}  // namespace
