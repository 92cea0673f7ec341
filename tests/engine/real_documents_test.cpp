// Faults found by converting real documents (project READMEs, API
// documentation, changelogs) and the CommonMark examples: each row is a
// small text that once came out wrong, with what the page must and must not
// hold. Rows name every flavour in which the text must come out right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_support.h"

namespace {

using druvo::testing::convert;

using druvo::testing::check_row;
using Row = druvo::testing::OutputRow;
// Not one of the `DRUVO_MODE_` flavours: it comes from the test support and stands in the same
// mode lists, for rows that follow the examples of the CommonMark specification.
constexpr int kCommonMarkSpec = druvo::testing::kCommonMarkExamples;

// Plain `int` constants, so that they fit the `std::vector<int>` mode lists and keep the rows
// short.
constexpr int kGfm = DRUVO_MODE_GFM;
constexpr int kMmd = DRUVO_MODE_MULTIMARKDOWN;
constexpr int kKramdown = DRUVO_MODE_KRAMDOWN;
constexpr int kUnified = DRUVO_MODE_UNIFIED;

// Bare addresses, linked by the engine's own pass (MultiMarkdown, Kramdown)
// and together with the parser's autolink extension (GFM, Unified).
TEST(RealDocuments, BareAddressesEndWhereGfmEndsThem) {
    // The flavours that link bare addresses. Rows that need more than that name their own list,
    // such as the table row, which runs only in GFM and Unified.
    const std::vector<int> linking = {kGfm, kMmd, kKramdown, kUnified};
    // The row fields are name, flavours, source, parts the page must hold, parts it must not hold
    // and, where a sixth is given, the whole page. The forbidden parts are traces of a wrong link
    // end: `%22` is an encoded quote drawn into the address, and `%5B` an encoded `[` that would
    // show link markup inside a definition's destination.
    const std::vector<Row> rows = {
        {"closing quote", linking, "Default: \"https://registry.example.org/\"\n",
         {"<a href=\"https://registry.example.org/\">https://registry.example.org/</a>"},
         {"%22"}},
        {"strong around the address", linking, "**https://example.com**\n",
         {"<strong><a href=\"https://example.com\">https://example.com</a></strong>"}},
        {"underscores inside", linking, "https://example.com/__init__.py\n",
         {"<a href=\"https://example.com/__init__.py\">https://example.com/__init__.py</a>"},
         {"<strong>"}},
        {"tildes inside", linking, "https://example.com/~user/x~y\n",
         {"<a href=\"https://example.com/~user/x~y\">https://example.com/~user/x~y</a>"},
         {"<del>"}},
        {"balanced parenthesis kept, comma left out", linking,
         "See https://example.com/a_(b), then\n",
         {"<a href=\"https://example.com/a_(b)\">https://example.com/a_(b)</a>, then"}},
        {"destination on the next line of a definition", linking,
         "[tracker]:\n  https://example.com/issues\n\nSee [tracker].\n",
         {"<a href=\"https://example.com/issues\">tracker</a>"},
         {"%5B"}},
        {"table cell ends at the bar", {kGfm, kUnified}, "| a | b |\n|---|---|\n| https://x.example/a|b |\n",
         {"<td><a href=\"https://x.example/a\">https://x.example/a</a></td>", "<td>b</td>"}},
        {"address in an HTML block", {kUnified}, "<div>\nhttps://example.com\n</div>\n",
         {}, {}, "<div>\nhttps://example.com\n</div>\n"},
        {"angle-bracket link keeps its backslash (example 20)", {kUnified},
         "<https://example.com?find=\\*>\n",
         {}, {},
         "<p><a href=\"https://example.com?find=%5C*\">https://example.com?find=\\*</a></p>\n"},
        {"angle-bracket link inside link text (example 526)", {kUnified},
         "[foo<https://example.com/?search=](uri)>\n", {}, {},
         "<p>[foo<a href=\"https://example.com/?search=%5D(uri)\">"
         "https://example.com/?search=](uri)</a></p>\n"},
        {"angle-bracket link inside reference link text (example 538)", {kUnified},
         "[foo<https://example.com/?search=][ref]>\n\n[ref]: /uri\n", {}, {},
         "<p>[foo<a href=\"https://example.com/?search=%5D%5Bref%5D\">"
         "https://example.com/?search=][ref]</a></p>\n"},
    };
    for (const Row &row : rows) check_row(row);
}

TEST(RealDocuments, OnlyAddressesBecomeMailLinks) {
    const std::vector<int> linking = {kGfm, kMmd, kKramdown, kUnified};
    const std::vector<Row> rows = {
        {"package version", linking, "Update to tar@2.0.0.\n", {"Update to tar@2.0.0."},
         {"mailto:"}},
        {"package version in code", linking, "(`pkg@1.2.3`)\n", {"(<code>pkg@1.2.3</code>)"},
         {"mailto:"}},
        {"git remote", linking, "git clone git@host.example:group/repo.git\n",
         {"git clone git@host.example:group/repo.git"}, {"mailto:"}},
        {"ssh address", linking, "ssh://git@host.example/x.git\n",
         {"ssh://git@host.example/x.git"}, {"mailto:"}},
        {"an address at the end of a sentence", linking, "Write to me@x.example.\n",
         {"<a href=\"mailto:me@x.example\">me@x.example</a>."}},
    };
    for (const Row &row : rows) check_row(row);
}

TEST(RealDocuments, HeadingsKeepTheirLinksAndIds) {
    const std::vector<Row> rows = {
        {"heading ending in a link", {kUnified, kGfm},
         "#### npm 7 - [#35631](https://example.com/pull/35631)\n", {}, {},
         "<h4 id=\"npm-7-35631\">npm 7 - <a href=\"https://example.com/pull/35631\">#35631</a>"
         "</h4>\n"},
        {"heading ending in an address", {kUnified}, "# Hi https://x.example\n", {}, {},
         "<h1 id=\"hi-httpsxexample\">Hi <a href=\"https://x.example\">https://x.example</a>"
         "</h1>\n"},
        {"base header level", {kMmd}, "Base Header Level: 2\n\n# Alpha\n\n## Beta\n\n{{TOC}}\n",
         {"<h2 id=\"alpha\">Alpha</h2>", "<h3 id=\"beta\">Beta</h3>", "href=\"#alpha\"",
          "href=\"#beta\""}},
    };
    for (const Row &row : rows) check_row(row);
}

TEST(RealDocuments, ListsKeepTheirParagraphsApart) {
    // The blank line before `text` makes it a second paragraph of item 2. `ctext` is what the page
    // would hold if the item were written without paragraph tags and its two paragraphs ran
    // together.
    check_row({"tight list with a second paragraph in its last item", {kUnified},
           "1. a\n   1. b\n2. c\n\n   text\n", {"text</p>"}, {"ctext"}});
}

TEST(RealDocuments, TextThatIsNoTagReachesThePage) {
    // Flavours in which a real tag passes through as HTML. The rows need that, because they check
    // that only text which fails to be a tag is escaped.
    const std::vector<int> raw_html = {kMmd, kKramdown, kUnified, kCommonMarkSpec};
    // The line is drawn by tag syntax: a name starts with a letter directly after `<`, and
    // attribute names cannot hold `*`, `#` or a comma. So `< y`, `<T, P>`, `<foo.bar.baz>` and `<a
    // h*#ref="hi">` all come out with `&lt;`, while `<span title="t">` is kept. Text that is not a
    // tag is still read as Markdown, which is why `<_b_>` gives an `em` inside escaped brackets.
    const std::vector<Row> rows = {
        {"address between doubled brackets", raw_html, "Mail <<a@b.example>>\n",
         {"Mail &lt;<a href=\"mailto:a@b.example\">a@b.example</a>&gt;"}},
        {"comparison", raw_html, "x < y and y > z\n", {"<p>x &lt; y and y &gt; z</p>"}},
        {"comparison around code", raw_html, "1 < 2 `x` > 3\n",
         {"<p>1 &lt; 2 <code>x</code> &gt; 3</p>"}},
        {"a real tag stays", raw_html, "a <span title=\"t\">b</span> c\n",
         {"<p>a <span title=\"t\">b</span> c</p>"}},
        {"what CommonMark reads as no tag stays text", raw_html, "a <a h*#ref=\"hi\"> b\n",
         {"<p>a &lt;a h*#ref="}, {"<a h*"}},
        {"generic parameters", raw_html, "impl RSplit<T, P>: Iterator\n",
         {"<p>impl RSplit&lt;T, P&gt;: Iterator</p>"}},
        {"licence name and address in brackets", raw_html,
         "<LICENSE-MIT or https://opensource.org/licenses/MIT>\n",
         {"<p>&lt;LICENSE-MIT or ", "https://opensource.org/licenses/MIT"}, {"<LICENSE"}},
        {"dotted name in brackets", raw_html, "See <foo.bar.baz> now\n",
         {"<p>See &lt;foo.bar.baz&gt; now</p>"}},
        {"definition holding a type", {kMmd, kUnified}, "Map\n: a <K, V> table\n",
         {"a &lt;K, V&gt; table"}, {"<K,"}},
        {"Markdown after the bracket is read", raw_html, "< a <_b_> [c](/d \"t\") e>\n",
         {"<p>&lt; a &lt;<em>b</em>&gt; <a href=\"/d\" title=\"t\">c</a> e&gt;</p>"}},
    };
    for (const Row &row : rows) check_row(row);
}

TEST(RealDocuments, CrossReferencesStayOutOfAddresses) {
    const std::vector<int> quarto = {DRUVO_MODE_QUARTO};
    // Each address holds a reference prefix right after its `@` or slash, such as `@fig-` in
    // `bob@fig-example.com`. A span put there would split the address or end up inside an `href`.
    // The last row checks the opposite: an address earlier in the line must not keep a later
    // reference from being marked.
    const std::vector<Row> rows = {
        {"mail address", quarto, "mail bob@fig-example.com\n", {"bob@fig-example.com"},
         {"quarto-xref"}},
        {"address in angle brackets", quarto, "<ann.lee+x@tbl-host.org>\n",
         {">ann.lee+x@tbl-host.org</a>"}, {"quarto-xref"}},
        {"URL path", quarto, "See https://x.example/@fig-a and www.x.example/@sec-b\n",
         {"https://x.example/@fig-a", "www.x.example/@sec-b"}, {"quarto-xref"}},
        {"link destination and code", quarto, "[x](https://x.example/@fig-a) `@fig-b`\n",
         {"<code>@fig-b</code>"}, {"quarto-xref"}},
        {"reference after an address", quarto, "bob@x.example (see @fig-a)\n",
         {"(see <span class=\"quarto-xref\">@fig-a</span>)"}},
    };
    for (const Row &row : rows) check_row(row);
}

// Ids and contents entries come from the words a reader sees, not from the
// HTML that spans and marks put into the heading.
TEST(RealDocuments, HeadingIdsAndContentsFromTheirText) {
    // The class in `[red]{.warn}` and the equals signs of `==Key==` must leave no trace in ids or
    // contents entries, giving `using-red-spans` and `key-facts`. `&lt;` is forbidden in the
    // contents row because it would mean that a heading's tags were escaped into the entry as
    // text. The anchor row shows that the `name` of an inner `<a>` does not replace the heading's
    // own id.
    const std::vector<Row> rows = {
        {"bracketed span", {kUnified, DRUVO_MODE_QUARTO}, "## Using [red]{.warn} spans\n",
         {"<h2 id=\"using-red-spans\">Using <span class=\"warn\">red</span> spans</h2>"}},
        {"highlight", {kUnified, DRUVO_MODE_QUARTO}, "## ==Key== facts\n",
         {"<h2 id=\"key-facts\"><mark>Key</mark> facts</h2>"}},
        {"anchor written before the words", {kUnified, kGfm}, "## <a name=\"s\"></a>Setup\n",
         {"<h2 id=\"setup\">"}},
        {"contents entries", {kUnified},
         "{{TOC}}\n\n## Using [red]{.warn} spans\n\n## ==Key== facts\n",
         {"<a href=\"#using-red-spans\">Using red spans</a>",
          "<a href=\"#key-facts\">Key facts</a>"},
         {"&lt;"}},
    };
    for (const Row &row : rows) check_row(row);

    size_t count = 0;
    // The second heading carries a highlight and emphasis together, so both kinds of markup have
    // to be gone from its entry.
    const std::string markdown = "## Using [red]{.warn} spans\n\n## ==Key== *facts*\n";
    druvo_options options = druvo_options_for_mode(kUnified);
    // Reads the entries through the library call instead of searching a page, so text and id can
    // be compared exactly. The call writes the number of entries to `count`.
    druvo_toc_entry *entries =
        druvo_markdown_to_toc_entries(markdown.c_str(), markdown.size(), &options, &count);
    // An `ASSERT` because the lines below index entries 0 and 1; with fewer entries they would
    // read past the end of the array.
    ASSERT_EQ(count, 2u);
    EXPECT_STREQ(entries[0].text, "Using red spans");
    EXPECT_STREQ(entries[0].id, "using-red-spans");
    EXPECT_STREQ(entries[1].text, "Key facts");
    EXPECT_STREQ(entries[1].id, "key-facts");
    // The caller owns the array and gives it back with the same count it was delivered with.
    druvo_toc_entries_free(entries, count);
}

TEST(RealDocuments, ImagesWithinTextKeepTheirTag) {
    // Only an image that is alone in its paragraph becomes a figure; a second image, words around
    // it or a line such as `[]` below keep the `p` and the plain tag. A link around the image does
    // not count as other content. The caption is the title if there is one and the alternative
    // text otherwise: `![Alt](a.png "T")` is captioned `T`, the linked image `moon`.
    const std::vector<Row> rows = {
        {"row of badges", {kUnified, kMmd}, "![a](a.svg) ![b](b.svg)\n",
         {"<p><img src=\"a.svg\" alt=\"a\" /> <img src=\"b.svg\" alt=\"b\" /></p>"},
         {"<figure>"}},
        {"image in a sentence", {kUnified}, "an ![icon](i.png) in a sentence\n", {}, {},
         "<p>an <img src=\"i.png\" alt=\"icon\" /> in a sentence</p>\n"},
        {"image with text on the next line (example 587)", {kUnified},
         "![foo] \n[]\n\n[foo]: /url \"title\"\n", {}, {},
         "<p><img src=\"/url\" alt=\"foo\" title=\"title\" />\n[]</p>\n"},
        {"image after a word (example 579)", {kUnified},
         "My ![foo bar](/path/to/train.jpg  \"title\"   )\n", {}, {},
         "<p>My <img src=\"/path/to/train.jpg\" alt=\"foo bar\" title=\"title\" /></p>\n"},
        {"linked image alone (example 517)", {kUnified}, "[![moon](moon.jpg)](/uri)\n", {}, {},
         "<figure><a href=\"/uri\"><img src=\"moon.jpg\" alt=\"moon\" /></a>"
         "<figcaption>moon</figcaption></figure>\n"},
        {"image alone", {kUnified}, "![Alt](a.png \"T\")\n", {}, {},
         "<figure><img src=\"a.png\" alt=\"Alt\" title=\"T\" /><figcaption>T</figcaption>"
         "</figure>\n"},
    };
    for (const Row &row : rows) check_row(row);
}

TEST(RealDocuments, UnderlinedTitleIsAHeadingNotMetadata) {
    // The first line has the shape of a metadata pair, with `GdkPixbuf` as its key. Taken as
    // metadata it would vanish and leave the row of equals signs behind as a paragraph, which is
    // what `<p>====` rules out.
    check_row({"setext title holding a colon", {kMmd, kUnified},
           "GdkPixbuf: Image loading library\n================================\n\nText\n",
           {"GdkPixbuf: Image loading library</h1>", "<p>Text</p>"}, {"<p>===="}});
    // MultiMarkdown splits the block: `Author: A` is taken as metadata and must not reach the
    // page, while `Title: B` belongs to the dashes below it and becomes an `h2`.
    check_row({"metadata above an underlined heading", {kMmd},
           "Author: A\nTitle: B\n-----\n\nText\n", {">Title: B</h2>"}, {"<p>Author"}});
    // Elsewhere a block of pairs counts whole or not at all: the underlined
    // lines are one heading.
    check_row({"pairs underlined", {kUnified}, "Author: A\nTitle: B\n-----\n\nText\n",
           {">Author: A\nTitle: B</h2>"}});
}

TEST(RealDocuments, ByteOrderMarkBeforeFrontMatter) {
    // The three bytes `\xEF\xBB\xBF` are the UTF-8 byte-order mark. If they hid the opening `---`,
    // the front matter would be read as page content, so both a rule (`<hr`) and the text `title:
    // T` are forbidden.
    check_row({"front matter after a byte-order mark", {kMmd, kKramdown, kUnified},
           "\xEF\xBB\xBF---\ntitle: T\n---\n\n# Body\n", {"Body</h1>"}, {"<hr", "title: T"}});
}

TEST(RealDocuments, CleanUpKeepsWhatMustStayAsWritten) {
    // Every row compares the whole page, since a single lost blank or line end is the fault to
    // catch. The blanks in question have a meaning elsewhere: two spaces or a backslash before a
    // line end make a hard break in text, but inside an attribute value they are part of the
    // value. Likewise the line of two spaces in the fence is code, not an empty line to be tidied.
    // Three of the rows run only against the specification setting.
    const std::vector<Row> rows = {
        {"blank lines in fenced code (example 129)", {kCommonMarkSpec, kUnified},
         "```\n\n  \n```\n", {}, {}, "<pre><code>\n  \n</code></pre>\n"},
        {"attribute value over lines (example 154)", {kCommonMarkSpec, kUnified},
         "<div id=\"foo\" class=\"bar\n  baz\">\n</div>\n", {}, {},
         "<div id=\"foo\" class=\"bar\n  baz\">\n</div>\n"},
        {"link title over lines (example 196)", {kCommonMarkSpec},
         "[foo]: /url '\ntitle\nline1\nline2\n'\n\n[foo]\n", {}, {},
         "<p><a href=\"/url\" title=\"\ntitle\nline1\nline2\n\">foo</a></p>\n"},
        {"spaces in a raw attribute (example 642)", {kCommonMarkSpec},
         "<a href=\"foo  \nbar\">\n", {}, {}, "<p><a href=\"foo  \nbar\"></p>\n"},
        {"backslash in a raw attribute (example 643)", {kCommonMarkSpec},
         "<a href=\"foo\\\nbar\">\n", {}, {}, "<p><a href=\"foo\\\nbar\"></p>\n"},
    };
    for (const Row &row : rows) check_row(row);
}

}  // namespace
