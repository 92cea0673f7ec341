// Definition lists: what the text pass leaves alone, and the lists a whole
// conversion makes (the text pass marks them, the parser reads their terms
// and definitions with the document, the tree pass builds them).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"

namespace {

// The pass's new text, or nothing when it keeps the text.
std::optional<std::string> pass(const std::string &markdown) {
    // The text goes in as a C string with no length, so a NUL inside the markdown would end it
    // early; the cases here hold none.
    druvo::CString out(druvo_process_definition_lists(markdown.c_str(), false));
    // A null result means "text kept". It must be caught here because building a std::string from
    // null is undefined, and nullopt keeps this outcome apart from a rewrite that happens to be
    // empty.
    if (!out) return std::nullopt;
    // The characters are copied out, so the returned string does not depend on the buffer once out
    // is destroyed.
    return std::string(out.get());
}

// Counts overlapping hits too, since each search resumes one byte after the last hit: "aa" in
// "aaa" gives 2. The tags counted below cannot overlap themselves, so for them this is the plain
// number of tags.
size_t count(const std::string &text, const std::string &part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// Takes the options by value because the C function wants a pointer to them. A null result becomes
// an empty string, which then fails the comparison with an expected text instead of crashing the
// test program.
std::string convert(const std::string &markdown, druvo_options options) {
    druvo::CString html(druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options));
    return html ? std::string(html.get()) : std::string();
}

// Chosen when the second argument is a mode number or left out. It turns the mode into that mode's
// default options and hands over to the overload above, so tests that change single options call
// that one directly.
std::string convert(const std::string &markdown, int mode = DRUVO_MODE_UNIFIED) {
    return convert(markdown, druvo_options_for_mode(mode));
}

// One row of a table-driven test; name is printed when the row fails. The meaning of expected
// depends on the test: mostly the whole HTML output, in ReferencesResolveAgainstTheWholeDocument a
// fragment that must occur in it. KeepsTextWithoutDefinitions does not compare it, as nullopt is
// the outcome for its rows.
struct Case {
    const char *name;
    std::string markdown;
    std::string expected;
};

// These rows bound the one-line form: "a:: b" has no blank before the colons, "see a::/b" none
// after them, and "ends with ::" has no text after them, so none is a definition, while "Tea :: A
// drink" further down is one. The other rows put valid-looking markers where something else owns
// the line: code, tables, list items, quotes and headings.
TEST(DefinitionListPass, KeepsTextWithoutDefinitions) {
    // Several rows depend on state carried over from earlier lines. A code span opened on one line
    // still covers a "::" or ": " on the next, and a fence stays open past a closing line indented
    // four columns, so ": def" after it is still code.
    const Case cases[] = {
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
        {"a fence four columns in closes nothing", "```\nTerm\n    ```\n: def\n```\n", ""},
        {"fenced code in a quote", "> ```\n> Term\n> : def\n> ```\n", ""},
        {"indented code", "    Term\n    : def\n", ""},
        {"caption below a table", "| a | b |\n|---|---|\n| 1 | 2 |\n: Caption\n", ""},
        {"caption above a table", "Text\n\n: Caption\n\n| a | b |\n|---|---|\n", ""},
        {"caption below a quoted table", "> | a | b |\n> |---|---|\n> : Caption\n", ""},
        {"marker without a blank after it", "Term\n:def\n", ""},
        {"nothing after the double colon", "ends with ::\n", ""},
        // A "::" in a list item, quote, heading or table row is its text.
        {"double colon in list items",
         "* test: don't connect to :: (use localhost instead)\n- a :: b\n2. c :: d\n", ""},
        {"double colon in a quote, a heading, a table row",
         "> a :: b\n\n# Scope :: resolution\n\n| x :: y |\n", ""},
    };
    for (const Case &c : cases) {
        // Compares with nullopt and not with the input text: a pass that returned an identical
        // copy, or an empty string, would fail here.
        EXPECT_EQ(pass(c.markdown), std::nullopt) << c.name;
    }
    // Null input is tested on the C function itself, since the pass() helper takes a std::string
    // and so can never hand over null.
    EXPECT_EQ(druvo_process_definition_lists(nullptr, false), nullptr);
}

// Each row compares the complete output, so a split list, a stray paragraph or a changed line
// break fails even when the right terms and definitions are present.
TEST(DefinitionListConversion, WritesTermsAndDefinitions) {
    // Blank lines alone do not end a list: "A", "B" and "C" with their definitions share one dl
    // although blank lines stand around "C". A paragraph does end it, so "Text." between "A" and
    // "B" gives two lists. In the row with many blanks, the six after the colon would be enough
    // for indented code if they counted as content; they are dropped and x stays plain text.
    const Case cases[] = {
        {"term and definition, text after", "Apple\n: A fruit\n\nrest\n",
         "<dl>\n<dt>Apple</dt>\n<dd>A fruit</dd>\n</dl>\n<p>rest</p>\n"},
        {"two definitions of one term", "Kiwi\n: A small fruit\n: Also a bird\n",
         "<dl>\n<dt>Kiwi</dt>\n<dd>A small fruit</dd>\n<dd>Also a bird</dd>\n</dl>\n"},
        {"blank lines between term and definition", "Term\n\n\n: def\n",
         "<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n"},
        {"a blank line between definitions keeps one list", "T\n: a\n\n: b\n",
         "<dl>\n<dt>T</dt>\n<dd>a</dd>\n<dd>b</dd>\n</dl>\n"},
        {"double-colon marker and indented marker", "T\n:: a\n  : b\n",
         "<dl>\n<dt>T</dt>\n<dd>a</dd>\n<dd>b</dd>\n</dl>\n"},
        {"terms one after another share a list", "A\n: a\nB\n: b\n\nC\n\n: c\n",
         "<dl>\n<dt>A</dt>\n<dd>a</dd>\n<dt>B</dt>\n<dd>b</dd>\n<dt>C</dt>\n<dd>c</dd>\n</dl>\n"},
        {"a paragraph after a definition ends the list", "A\n: a\n\nText.\n\nB\n: b\n",
         "<dl>\n<dt>A</dt>\n<dd>a</dd>\n</dl>\n<p>Text.</p>\n<dl>\n<dt>B</dt>\n<dd>b</dd>\n</dl>\n"},
        {"one-line form after a paragraph line", "Intro\nTea :: A drink\nCoffee :: Another\n",
         "<p>Intro</p>\n<dl>\n<dt>Tea</dt>\n<dd>A drink</dd>\n<dt>Coffee</dt>\n"
         "<dd>Another</dd>\n</dl>\n"},
        {"definition without a term", ": alone\n", "<dl>\n<dd>alone</dd>\n</dl>\n"},
        {"empty definition", "Term\n: \n", "<dl>\n<dt>Term</dt>\n<dd></dd>\n</dl>\n"},
        {"text after many blanks is no code", "T\n:      x\n",
         "<dl>\n<dt>T</dt>\n<dd>x</dd>\n</dl>\n"},
        {"inline markup and smart punctuation", "*Term*\n: def *x* \"q\" -- `c`\n",
         "<dl>\n<dt><em>Term</em></dt>\n<dd>def <em>x</em> \xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x93 "
         "<code>c</code></dd>\n</dl>\n"},
        {"indented lines continue the definition", "T\n: d\n    more\n",
         "<dl>\n<dt>T</dt>\n<dd>d\nmore</dd>\n</dl>\n"},
        {"a line that is not indented ends it", "Term\n: def\nlazy\n",
         "<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n<p>lazy</p>\n"},
        {"headings and list items are never terms", "# Head\n: a\n- item\n: b\n",
         "<h1 id=\"head\">Head</h1>\n<dl>\n<dd>a</dd>\n</dl>\n<ul>\n<li>item</li>\n</ul>\n"
         "<dl>\n<dd>b</dd>\n</dl>\n"},
        {"a fence closes the list and its content stays",
         "T\n: d\n```\nX\n: not a definition\n```\nafter\n",
         "<dl>\n<dt>T</dt>\n<dd>d</dd>\n</dl>\n<pre><code>X\n: not a definition\n</code></pre>\n"
         "<p>after</p>\n"},
        {"a stray backtick earlier does not hide definitions", "It`s\n\nTerm\n: def\n",
         "<p>It`s</p>\n<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n"},
        {"a reference definition holding :: is no definition", "[x]: /a::b\nTea :: drink\n",
         "<dl>\n<dt>Tea</dt>\n<dd>drink</dd>\n</dl>\n"},
        {"CRLF lines", "Apple\r\n: A fruit\r\nrest\r\n",
         "<dl>\n<dt>Apple</dt>\n<dd>A fruit</dd>\n</dl>\n<p>rest</p>\n"},
        {"the document's own comment of the markers' name stays its own",
         "<!--druvo-dl-->\n\nT\n: d\n",
         "<!--druvo-dl-->\n<dl>\n<dt>T</dt>\n<dd>d</dd>\n</dl>\n"},
    };
    for (const Case &c : cases) {
        // Passing only the markdown selects the overload with the default mode, so the whole table
        // runs in unified mode.
        EXPECT_EQ(convert(c.markdown), c.expected) << c.name;
    }
}

// A definition list must open and close inside the list item or quote that holds its lines. A term
// and its definition pair up only within the same container: "T" in a quote stays a paragraph
// there, and ": d" outside it becomes a list with no term.
TEST(DefinitionListConversion, ListsStayInTheirContainers) {
    const Case cases[] = {
        {"inside a list item", "- item\n\n  Term\n  : def\n\n- next\n",
         "<ul>\n<li>\n<p>item</p>\n<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n</li>\n"
         "<li>\n<p>next</p>\n</li>\n</ul>\n"},
        {"inside a quote", "> Term\n> : def\n",
         "<blockquote>\n<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n</blockquote>\n"},
        {"a quote's end ends the list", "> > T\n> > : d\n> rest\n",
         "<blockquote>\n<blockquote>\n<dl>\n<dt>T</dt>\n<dd>d</dd>\n</dl>\n</blockquote>\n"
         "<p>rest</p>\n</blockquote>\n"},
        {"a term in a quote is not one for a definition outside it", "> T\n: d\n",
         "<blockquote>\n<p>T</p>\n</blockquote>\n<dl>\n<dd>d</dd>\n</dl>\n"},
        {"in an item of a list in a quote", "> - item\n>\n>   Term\n>   : def\n",
         "<blockquote>\n<ul>\n<li>\n<p>item</p>\n<dl>\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n"
         "</li>\n</ul>\n</blockquote>\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(convert(c.markdown), c.expected) << c.name;
    }
    // The same list item is run in two more flavours with looser checks, which look at the nesting
    // and not at the exact markup.
    for (int mode : {DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN}) {
        const std::string html = convert("- item\n\n  Term\n  : def\n\n- next\n", mode);
        // Two ul tags would mean that the definition list had cut the bullet list in two.
        EXPECT_EQ(count(html, "<ul>"), 1u) << mode << html;
        // The dl must come before the first closing li, which places it inside the first item. A
        // missing dl fails as well, because find then returns npos, the largest size_t.
        EXPECT_LT(html.find("<dl>"), html.find("</li>")) << mode << html;
    }
}

// Four columns of indentation put a block into the definition, and they add to what the container
// and the block itself need. "indented" has eight blanks, four for the definition and four for
// indented code; "more" inside the numbered item has seven, three for the item and four for the
// definition.
TEST(DefinitionListConversion, DefinitionsHoldBlocks) {
    // The expected markup has two shapes. A definition of one plain line is written directly
    // between the dd tags, as in the tests above; one that holds several blocks or a heading gets
    // line breaks around them, and its paragraphs get p tags.
    const Case cases[] = {
        {"paragraphs and a list indented under the definition",
         "Term\n:   First para.\n\n    Second para.\n\n    - a\n    - b\n\nAfter.\n",
         "<dl>\n<dt>Term</dt>\n<dd>\n<p>First para.</p>\n<p>Second para.</p>\n"
         "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n</dd>\n</dl>\n<p>After.</p>\n"},
        {"fenced and indented code", "Term\n:   para\n\n    ```\n    : code\n    ```\n\n"
                                     "        indented\n",
         "<dl>\n<dt>Term</dt>\n<dd>\n<p>para</p>\n<pre><code>: code\n</code></pre>\n"
         "<pre><code>indented\n</code></pre>\n</dd>\n</dl>\n"},
        {"inside a list item, indented under the definition",
         "1. one\n\n   Term\n   : def\n\n       more\n\n2. two\n",
         "<ol>\n<li>\n<p>one</p>\n<dl>\n<dt>Term</dt>\n<dd>\n<p>def</p>\n<p>more</p>\n</dd>\n"
         "</dl>\n</li>\n<li>\n<p>two</p>\n</li>\n</ol>\n"},
        {"a definition that is a heading", "T\n: # H\n",
         "<dl>\n<dt>T</dt>\n<dd>\n<h1 id=\"h\">H</h1>\n</dd>\n</dl>\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(convert(c.markdown), c.expected) << c.name;
    }
}

TEST(DefinitionListConversion, AttributeListAfterTheListGoesToIt) {
    // Standing directly under the last definition, the attribute line belongs to the whole list:
    // the class lands on the dl and not on the dd.
    EXPECT_EQ(convert("Term\n: def\n{: .terms}\n", DRUVO_MODE_KRAMDOWN),
              "<dl class=\"terms\">\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n");
    // The first line defines the attributes named gloss and prints nothing itself. The later line
    // uses that name and adds an id, so the dl carries both, and the blank line between list and
    // attributes does not separate them.
    EXPECT_EQ(convert("{:gloss: .special}\n\nTerm\n: def\n\n{: gloss #words}\n\nAfter.\n",
                      DRUVO_MODE_KRAMDOWN),
              "<dl id=\"words\" class=\"special\">\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n"
              "<p>After.</p>\n");
    // Values are escaped as in other blocks' tags.
    EXPECT_EQ(convert("Term\n: def\n{: title=\"a&b\" data-x=\"1>2\"}\n", DRUVO_MODE_KRAMDOWN),
              "<dl title=\"a&amp;b\" data-x=\"1&gt;2\">\n<dt>Term</dt>\n<dd>def</dd>\n</dl>\n");
    // Without attribute lists the line is text.
    EXPECT_NE(convert("Term\n: def\n{: .terms}\n", DRUVO_MODE_MULTIMARKDOWN)
                  .find("<p>{: .terms}</p>"),
              std::string::npos);
}

// Terms and definitions must be parsed together with the rest of the document. Parsed on their
// own, they would not see the link and footnote definitions at its end.
TEST(DefinitionListConversion, TermsAndDefinitionsGetTheDocumentsSyntax) {
    // The three notes are referenced from a term, a definition and a later paragraph, in that
    // order, which is what lets the numbering be checked below.
    const std::string html = convert(
        "Term[^1] ~~old~~ $x^2$\n: see [docs] and[^2] :smile:\n\nText.[^3]\n\n"
        "[docs]: /docs\n[^1]: One.\n[^2]: Two.\n[^3]: Three.\n");
    // Only the start of the link is compared, so attributes after the href may change without
    // breaking this test.
    EXPECT_NE(html.find("<dt>Term<sup class=\"footnote-ref\"><a href=\"#fn-1\""),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<del>old</del>"), std::string::npos) << html;
    EXPECT_NE(html.find("<span class=\"math inline\">"), std::string::npos) << html;
    EXPECT_NE(html.find("<dd>see <a href=\"/docs\">docs</a> and<sup"), std::string::npos) << html;
    // These four bytes are the UTF-8 form of the emoji that replaces :smile: in the definition.
    EXPECT_NE(html.find("\xF0\x9F\x98\x84"), std::string::npos) << html;
    // One footnote section, numbered in the order of the document.
    EXPECT_EQ(count(html, "<section class=\"footnotes\""), 1u) << html;
    // Note 2 comes from the definition and note 3 from the paragraph after the list, so this order
    // shows that list and paragraph share one numbering.
    EXPECT_LT(html.find("id=\"fn-2\""), html.find("id=\"fn-3\"")) << html;
}

// Labels match after case folding and with runs of blanks taken as one, so "Big   Docs" finds "big
// docs", while the link text keeps its three blanks. A definition found only inside a fence must
// not resolve, and the brackets then stay as text.
TEST(DefinitionListConversion, ReferencesResolveAgainstTheWholeDocument) {
    // The non-ASCII strings are split in two because a hex escape takes every hex digit that
    // follows: in an unsplit literal the "be" of "ber" would become part of the escape.
    const Case cases[] = {
        {"full reference defined at the end", "Term\n: See [docs][d]\n\nText.\n\n[d]: /docs\n",
         "<dd>See <a href=\"/docs\">docs</a></dd>"},
        {"collapsed reference, label case and spacing differ",
         "See [Big   Docs][] :: x\n\n[big docs]: /big \"Title\"\n",
         "<a href=\"/big\" title=\"Title\">Big   Docs</a></dt>"},
        {"non-ASCII label in another case", "T\n: [\xC3\x9C" "ber]\n\n[\xC3\xBC" "ber]: /u\n",
         "<dd><a href=\"/u\">\xC3\x9C" "ber</a></dd>"},
        {"a definition inside fenced code does not count", "T\n: [f]\n\n```\n[f]: /f\n```\n",
         "<dd>[f]</dd>"},
        {"an unclosed HTML comment later swallows nothing", "Term\n: def *x*\n\n<!-- open\n",
         "<dd>def <em>x</em></dd>"},
    };
    for (const Case &c : cases) {
        const std::string html = convert(c.markdown);
        // Looks for a fragment only, so the rows need not spell out the text around the list. The
        // failure message prints the whole HTML because the fragment alone would not show what was
        // made instead.
        EXPECT_NE(html.find(c.expected), std::string::npos) << c.name << "\n" << html;
    }
}

TEST(DefinitionListConversion, OnlyLinesShorterThan4095BytesBecomeTerms) {
    // The longest line that still becomes a term: 4094 bytes, not counting the newline.
    const std::string longest(4094, 'a');
    EXPECT_EQ(convert(longest + "\n: d\n"),
              "<dl>\n<dt>" + longest + "</dt>\n<dd>d</dd>\n</dl>\n");
    // One byte more and the line stays a paragraph. Its definition is not lost but forms a list
    // without a term.
    const std::string too_long(4095, 'a');
    EXPECT_EQ(convert(too_long + "\n: d\n"),
              "<p>" + too_long + "</p>\n<dl>\n<dd>d</dd>\n</dl>\n");
}

// The input mixes the document's own tags with the ones the conversion writes, and only the former
// depend on the unsafe option.
TEST(DefinitionListConversion, RawHtmlOnlyWhenUnsafe) {
    const std::string markdown = "<b>T</b> :: <span class=\"x\">d</span>\n";
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.unsafe = true;
    EXPECT_EQ(convert(markdown, options),
              "<dl>\n<dt><b>T</b></dt>\n<dd><span class=\"x\">d</span></dd>\n</dl>\n");
    // Only this one option changes between the two conversions, so any difference in the output
    // comes from it.
    options.unsafe = false;
    const std::string safe = convert(markdown, options);
    // The list itself is no raw HTML: it stays when the document's HTML goes.
    EXPECT_NE(safe.find("<dt><!-- raw HTML omitted -->T"), std::string::npos) << safe;
    // Checks the definition side, as the line above checks the term: the span tag must be gone
    // too.
    EXPECT_EQ(safe.find("<span"), std::string::npos) << safe;
}

TEST(DefinitionListConversion, ListsReachThePageInEveryFlavourThatHasThem) {
    for (int mode : {DRUVO_MODE_UNIFIED, DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN}) {
        const std::string html =
            convert("Intro paragraph.\n\nKiwi\n: A small fruit\n: Also a bird\n\n"
                    "Tea :: A drink\n\nAfter.\n",
                    mode);
        // The one-line "Tea :: A drink" follows the Kiwi entry after a blank line and joins its
        // list. That gives one dl, two terms, and three definitions: two for Kiwi and one for Tea.
        EXPECT_EQ(count(html, "<dl>"), 1u) << mode << "\n" << html;
        EXPECT_EQ(count(html, "<dt>"), 2u) << mode;
        EXPECT_EQ(count(html, "<dd>"), 3u) << mode;
        EXPECT_NE(html.find("<dd>A small fruit</dd>"), std::string::npos) << mode;
        EXPECT_NE(html.find("<p>After.</p>"), std::string::npos) << mode;
    }
    // This mode has no definition lists, so the same kind of input must not produce a dl.
    const std::string gfm = convert("Kiwi\n: A small fruit\n", DRUVO_MODE_GFM);
    EXPECT_EQ(gfm.find("<dl>"), std::string::npos) << gfm;
}

// A colon line right under a term is its definition even when a table
// follows; standing alone beside a table it is the table's caption.
TEST(DefinitionListConversion, DefinitionsAboveTablesAreNoCaptions) {
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n";
    for (int mode : {DRUVO_MODE_UNIFIED, DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN}) {
        // A blank line separates the definition from the table, yet the term above it decides: the
        // line stays a definition.
        const std::string html =
            convert("Latency\n: Time until the first byte.\n\n" + table, mode);
        EXPECT_NE(html.find("<dl>\n<dt>Latency</dt>\n<dd>Time until the first byte.</dd>\n</dl>"),
                  std::string::npos) << mode << "\n" << html;
        EXPECT_EQ(html.find("<figcaption>"), std::string::npos) << mode << "\n" << html;

        // With no term above it, the same kind of line is a caption, whether it stands before the
        // table or after it, and also across a blank line.
        const std::string above = convert(": Sales\n\n" + table, mode);
        const std::string below = convert(table + "\n: Sales\n\nText\n", mode);
        for (const std::string &captioned : {above, below}) {
            EXPECT_NE(captioned.find("<figcaption>Sales</figcaption>"), std::string::npos)
                << mode << "\n" << captioned;
            EXPECT_EQ(captioned.find("<dl>"), std::string::npos) << mode << "\n" << captioned;
        }
    }
}

// The list sits inside a bullet item and has text after it, so each writer must handle the nesting
// as well. Only the words are checked, since every format has its own markup.
TEST(DefinitionListConversion, OtherFormatsKeepTermsAndDefinitions) {
    const std::string markdown = "- item\n\n  Kiwi\n  : A small *fruit*\n\n    More words.\n";
    for (int format : {DRUVO_FORMAT_PANDOC_JSON, DRUVO_FORMAT_MARKDOWN_COMMONMARK,
                       DRUVO_FORMAT_TERMINAL, DRUVO_FORMAT_MAN_ROFF, DRUVO_FORMAT_MAN_HTML,
                       DRUVO_FORMAT_RTF}) {
        // Options are built afresh for each format, so the runs differ in nothing but the output
        // format.
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
        options.output_format = format;
        const std::string out = convert(markdown, options);
        // "small" and "fruit" are looked up separately because fruit is emphasised, and a format
        // may write markup between the two.
        for (const char *word : {"Kiwi", "small", "fruit", "More words"}) {
            EXPECT_NE(out.find(word), std::string::npos) << format << " " << word << "\n" << out;
        }
    }
}

// Here "::" has blanks on both sides and text after it, just like the one-line form, yet in a list
// item it is ordinary text. The pass test above checks that the text is kept; this one checks the
// final HTML.
TEST(DefinitionListConversion, ListItemsKeepTheirDoubleColons) {
    EXPECT_EQ(convert("* test: connect to :: (use localhost instead)\n"
                      "* net: support addresses ending in :: (Josh)\n"),
              "<ul>\n<li>test: connect to :: (use localhost instead)</li>\n"
              "<li>net: support addresses ending in :: (Josh)</li>\n</ul>\n");
}

}  // namespace
