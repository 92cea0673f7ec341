// Inline and block attribute lists: the text pass that gives lists their own
// lines, and the tree pass that moves them onto elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/c_string.h"
#include "html/node_attributes.h"
#include "engine_test_support.h"
#include "base/attributes.h"
#include "passes/source/inline_attribute_lists.h"
#include "passes/inline_extensions.h"

namespace {

using druvo::testing::CapturedStderr;
using druvo::testing::ScopedEnv;

// Starts from the defaults of Unified mode and turns bracketed_spans off, so the expectations
// built on it hold without that option. Tests of another mode, or of unchanged defaults, call
// druvo::testing::convert themselves.
std::string convert(const std::string &markdown) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.bracketed_spans = false;
    return druvo::testing::convert(markdown, options);
}

// The search goes on one character after the start of the last hit, not after its end, so
// overlapping hits count too: "aa" is found twice in "aaa". An empty part would match at each
// position and give the length plus one, so callers pass some text.
size_t count(const std::string &text, const std::string &part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// Expectations are substrings, so a case names just the markup it is about. An opening brace in
// absent shows that the list has left the text of the whole output.
struct ConversionCase {
    const char *name;
    std::string markdown;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

void check(const ConversionCase &c) {
    const std::string html = convert(c.markdown);
    for (const std::string &part : c.present) {
        EXPECT_NE(html.find(part), std::string::npos) << c.name << ": missing " << part << "\n" << html;
    }
    for (const std::string &part : c.absent) {
        EXPECT_EQ(html.find(part), std::string::npos) << c.name << ": has " << part << "\n" << html;
    }
}

// In the case inside emphasis, "*a **b**{: .in} c*", the list directly follows the closing
// asterisks of b, so strong gets the class and the surrounding em gets none.
TEST(InlineAttributeLists, ListsAfterInlineElementsGoToThatElement) {
    const ConversionCase cases[] = {
        {"strong", "A **bold**{: .loud} word\n",
         {"<p>A <strong class=\"loud\">bold</strong> word</p>"}, {"{"}},
        {"emphasis", "Some *words*{: .hl}\n", {"<p>Some <em class=\"hl\">words</em></p>"}, {"{"}},
        {"link", "See [x](http://a \"t\"){: #l .ext}\n",
         {"<a href=\"http://a\" title=\"t\" id=\"l\" class=\"ext\">x</a>"}, {"{"}},
        {"code span", "Run `make`{: .cmd} now\n", {"<code class=\"cmd\">make</code> now"}, {"{"}},
        {"image", "![i](p.png){: width=30}\n", {"<img width=\"30\""}, {"{"}},
        {"inside emphasis", "*a **b**{: .in} c*\n", {"<em>a <strong class=\"in\">b</strong> c</em>"},
         {"{"}},
        // (The Markdown escape of a quote is the parser's: the list reads
        // `title="x" onclick=y"`, as it stands in the text.)
        {"quoted value is escaped", "*a*{: title='x\" onclick=y'}\n",
         {"<em title=\"x&quot; onclick=y\">a</em>"}, {"{"}},
    };
    for (const ConversionCase &c : cases) check(c);
}

TEST(InlineAttributeLists, ElementsCarryEachAttributeOnce) {
    const ConversionCase cases[] = {
        {"repeated key", "*a*{: data-x=1 data-x=2}\n", {"<em data-x=\"2\">a</em>"},
         {"data-x=\"1\""}},
        {"id and class as pairs", "A paragraph. {: #a id=b .c class=d Title=x title=y}\n",
         {"<p id=\"b\" class=\"c d\" title=\"y\">A paragraph.</p>"}, {"id=\"a\"", "Title"}},
        {"over the link's own title", "See [x](http://a \"t\"){: title=u href=javascript:x}\n",
         {"<a href=\"http://a\" title=\"u\">x</a>"}, {"title=\"t\"", "javascript"}},
        {"over the list's own start", "3. a\n{: start=7 .c}\n",
         {"<ol class=\"c\" start=\"7\">"}, {"start=\"3\""}},
    };
    for (const ConversionCase &c : cases) check(c);
}

// At the start or in the middle of a paragraph a list stays as text. In the continuation line
// case, the absent line feed before the closing p tag shows that the line break goes with the
// list. A heading list without an id, as {.big}, leaves the generated id in place, while
// {#install} replaces it.
TEST(InlineAttributeLists, ListsEndingAParagraphOrHeadingGoToIt) {
    const ConversionCase cases[] = {
        {"paragraph", "Closing words here. {: .coda}\n", {"<p class=\"coda\">Closing words here.</p>"},
         {"{"}},
        // Text stands between the emphasis and the list: the list is the paragraph's.
        {"paragraph after emphasis", "Some *emph* then words. {: .c}\n",
         {"<p class=\"c\">Some <em>emph</em> then words.</p>"}, {"{"}},
        {"continuation line", "> line one\n> {: .q}\n", {"<p class=\"q\">line one</p>"}, {"{", "\n</p>"}},
        {"list opening a paragraph stays", "{: #p1} A paragraph.\n", {"<p>{: #p1} A paragraph.</p>"},
         {"id=\"p1\""}},
        {"text after the list stays", "Some words {: .x} more\n", {"<p>Some words {: .x} more</p>"},
         {"class="}},
        {"heading", "## Setup {#install .big}\n", {"<h2 id=\"install\" class=\"big\">Setup</h2>"}, {"{"}},
        {"heading with a bracket id too", "## Setup [o] {#install}\n",
         {"<h2 id=\"install\">Setup [o]</h2>"}, {}},
        {"heading keeps emphasis", "# *Title* {.big}\n", {"<h1 class=\"big\" id=\"title\"><em>Title</em></h1>"},
         {"{"}},
    };
    for (const ConversionCase &c : cases) check(c);
}

// The Kramdown document of callout-like lines: every list goes to its own
// paragraph, and a paragraph of many lists gets all of them, in order.
TEST(InlineAttributeLists, RepeatedListsEachGoToTheirParagraph) {
    constexpr int kLists = 3000;
    std::string one_paragraph;
    std::string paragraphs;
    std::string joined_classes;
    std::string expected_paragraphs;
    for (int i = 0; i < kLists; ++i) {
        const std::string n = std::to_string(i);
        one_paragraph += "::: {.c" + n + "}\nline " + n + "\n";
        paragraphs += "::: {.c" + n + "}\nline " + n + "\n\n";
        joined_classes += (i > 0 ? " c" : "c") + n;
        expected_paragraphs += "<p class=\"c" + n + "\">:::\nline " + n + "</p>\n";
    }
    const std::string joined = druvo::testing::convert(one_paragraph, DRUVO_MODE_KRAMDOWN);
    const std::string opening = "<p class=\"" + joined_classes + "\">:::\nline 0\n:::\nline 1\n";
    // Comparing the opening proves the order of the classes and the first lines. The two counts
    // cover the rest of the output, where one class attribute and no brace may be left.
    EXPECT_EQ(joined.substr(0, opening.size()), opening);
    EXPECT_EQ(count(joined, "class="), 1u);
    EXPECT_EQ(count(joined, "{"), 0u);
    EXPECT_EQ(druvo::testing::convert(paragraphs, DRUVO_MODE_KRAMDOWN), expected_paragraphs);
}

// The list stands on the heading's own line in one text and on the line below in the other, and
// both must give the same h2. A single "id=" in the whole output means that no generated id stands
// beside the given one, and the contents link must point to that same id.
TEST(InlineAttributeLists, HeadingsCarryOneIdForContentsAndAnchors) {
    for (const char *markdown :
         {"{:toc}\n\n## Setup {#install .big}\n", "{:toc}\n\n## Setup\n{: #install .big}\n"}) {
        const std::string html = druvo::testing::convert(markdown, DRUVO_MODE_KRAMDOWN);
        EXPECT_EQ(count(html, "id="), 1u) << html;
        EXPECT_NE(html.find("href=\"#install\""), std::string::npos) << html;
        EXPECT_NE(html.find("<h2 id=\"install\" class=\"big\">Setup</h2>"), std::string::npos)
            << html;
    }
}

// A heading's attribute block takes the closing hashes before it with it,
// as the parser drops them when nothing follows, in every flavour that reads
// heading ids; a hash of the text stays, an escaped one ("\#") too, and
// other escaped characters before the block stay as the parser reads them.
TEST(InlineAttributeLists, ClosingHashesBeforeAHeadingListGo) {
    // The whole output is compared. A closing run needs white space before it, so "C#" keeps its
    // hash, while "## ##" leaves an empty heading. A setext heading has no closing run, so "Header
    // ##" keeps its hashes. The doubled backslash is C++ spelling: the parser sees one, which
    // escapes the hash after it.
    const struct {
        const char *markdown;
        const char *html;
    } cases[] = {
        {"### Header ## {#Id}\n", "<h3 id=\"Id\">Header</h3>\n"},
        {"## Title\t# {#t}\n", "<h2 id=\"t\">Title</h2>\n"},
        {"## ## {#e}\n", "<h2 id=\"e\"></h2>\n"},
        {"# C# {#cs}\n", "<h1 id=\"cs\">C#</h1>\n"},
        {"## *Title* ## {#em}\n", "<h2 id=\"em\"><em>Title</em></h2>\n"},
        {"Header ## {#s}\n---\n", "<h2 id=\"s\">Header ##</h2>\n"},
        {"### Issue \\# {#x}\n", "<h3 id=\"x\">Issue #</h3>\n"},
        {"### Issue \\# ### {#x}\n", "<h3 id=\"x\">Issue #</h3>\n"},
        {"### Issue \\## {#x}\n", "<h3 id=\"x\">Issue ##</h3>\n"},
        {"### Issue \\# {#x} ###\n", "<h3 id=\"x\">Issue #</h3>\n"},
        {"> ## Issue \\#\t{#x}\n", "<blockquote>\n<h2 id=\"x\">Issue #</h2>\n</blockquote>\n"},
        {"# \\# {#x}\n", "<h1 id=\"x\">#</h1>\n"},
        {"### Open \\{ {#x}\n", "<h3 id=\"x\">Open {</h3>\n"},
        {"### Close \\} {#x}\n", "<h3 id=\"x\">Close }</h3>\n"},
        {"### C\\\\ {#x}\n", "<h3 id=\"x\">C\\</h3>\n"},
    };
    // The table holds lists of a lone id, which all six modes are expected to read. The list with
    // a class is tried below in Unified mode alone.
    for (const int mode : {DRUVO_MODE_COMMONMARK, DRUVO_MODE_GFM, DRUVO_MODE_MULTIMARKDOWN,
                           DRUVO_MODE_KRAMDOWN, DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO}) {
        for (const auto &c : cases) {
            EXPECT_EQ(druvo::testing::convert(c.markdown, mode), c.html)
                << c.markdown << " in mode " << mode;
        }
    }
    EXPECT_EQ(convert("## Title ## {#t .big}\n"), "<h2 id=\"t\" class=\"big\">Title</h2>\n");
    // An escaped "{" opens no block: the heading's text shows it.
    for (const int mode : {DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN, DRUVO_MODE_UNIFIED,
                           DRUVO_MODE_QUARTO}) {
        for (const std::string list : {"{#x}", "{#x .big}"}) {
            const std::string html = druvo::testing::convert("### A \\" + list + "\n", mode);
            EXPECT_NE(html.find(">A " + list + "</h3>"), std::string::npos)
                << list << " in mode " << mode << ": " << html;
            // The pattern leaves out the closing quote, so an id that merely begins with x is
            // caught as well.
            EXPECT_EQ(html.find("id=\"x"), std::string::npos) << html;
        }
    }
}

// Quarto writes attributes in Pandoc's form, which may open with a pair.
TEST(InlineAttributeLists, QuartoListsMayOpenWithAPair) {
    // After the opening pair, further items may be ids, classes or pairs; a bare word, an empty
    // value or an unclosed quote turns the braces into text. In a heading that text then feeds the
    // generated id: "Title {x=1 y}" gives title-x1-y. A given id and class are written before the
    // pairs, a generated id after them.
    const struct {
        const char *name;
        const char *markdown;
        const char *html;
    } cases[] = {
        {"heading", "## Slide {background-color=\"black\"}\n",
         "<h2 background-color=\"black\" id=\"slide\">Slide</h2>\n"},
        {"heading, pairs then an id and a class", "## Slide {data-x=1 #s .wide} ##\n",
         "<h2 id=\"s\" class=\"wide\" data-x=\"1\">Slide</h2>\n"},
        {"link", "[x](f){download=\"f\"}\n", "<p><a href=\"f\" download=\"f\">x</a></p>\n"},
        {"link, single quotes and a class", "Get [it](f){download='a b.zip' .btn} now\n",
         "<p>Get <a href=\"f\" class=\"btn\" download=\"a b.zip\">it</a> now</p>\n"},
        {"code span", "Run `ls`{lang=sh}\n", "<p>Run <code lang=\"sh\">ls</code></p>\n"},
        {"braces ending a paragraph stay text", "Set it {x=1}\n", "<p>Set it {x=1}</p>\n"},
        {"a bare word makes braces text", "## Title {x=1 y}\n",
         "<h2 id=\"title-x1-y\">Title {x=1 y}</h2>\n"},
        {"an empty value makes braces text", "[a](b){x=}\n", "<p><a href=\"b\">a</a>{x=}</p>\n"},
        {"a pair must open the list", "[a](b){ y x=1}\n", "<p><a href=\"b\">a</a>{ y x=1}</p>\n"},
        {"an unclosed quote makes braces text", "## T {k=\"open}\n",
         "<h2 id=\"t-kopen\">T {k=&quot;open}</h2>\n"},
    };
    // Turning smart off keeps the quotes straight, so the case with an unclosed quote can expect a
    // plain escaped quote in the heading.
    druvo_options quarto = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    quarto.smart = false;
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::testing::convert(c.markdown, quarto), c.html) << c.name;
    }
    // Smart punctuation has made the quotes typographic by the time the list is read.
    EXPECT_EQ(druvo::testing::convert("## Slide {background-color=\"black\"}\n", DRUVO_MODE_QUARTO),
              "<h2 background-color=\"black\" id=\"slide\">Slide</h2>\n");
    // Other flavours read such braces as text.
    EXPECT_EQ(druvo::testing::convert("## Slide {background-color=black}\n", DRUVO_MODE_UNIFIED),
              "<h2 id=\"slide-background-colorblack\">Slide {background-color=black}</h2>\n");
}

TEST(InlineAttributeLists, ListsOnTheirOwnLineGoToTheBlockBefore) {
    const ConversionCase cases[] = {
        {"paragraph on the next line", "Para\n{: .note}\n", {"<p class=\"note\">Para</p>"},
         {"{", "<p></p>"}},
        {"quote on the next line", "> quoted\n{: .aside}\n", {"<blockquote class=\"aside\">"}, {"{"}},
        {"fenced code", "```\ncode\n```\n{: .wide}\n", {"<pre class=\"wide\"><code>code"}, {"{"}},
        {"indented code", "    code\n\n{: .wide}\n", {"<pre class=\"wide\"><code>code"}, {"{"}},
        {"list", "- a\n- b\n{: .steps}\n", {"<ul class=\"steps\">"}, {"{"}},
        {"table", "| a | b |\n|---|---|\n| 1 | 2 |\n\n{: .wide #t}\n", {"<table id=\"t\" class=\"wide\">"},
         {"{"}},
        {"past an HTML block", "Para\n\n<div>x</div>\n\n{: .p}\n", {"<p class=\"p\">Para</p>"}, {"{"}},
        {"definition named first", "{:ref: .note lang=en}\n\nPara\n{: ref .extra}\n",
         {"<p class=\"note extra\" lang=\"en\">Para</p>"}, {"{"}},
        {"a key is not a definition's name", "{:ref: .note}\n\nPara\n{: ref=1}\n",
         {"<p ref=\"1\">Para</p>"}, {"note"}},
        // More words after the list: an ordinary paragraph, kept whole.
        {"text after the list", "Para\n\n{: .x} more words\n", {"<p>Para</p>", "<p>{: .x} more words</p>"},
         {"class="}},
        {"heading", "## H\n{: #top .x}\n", {"<h2 id=\"top\" class=\"x\">H</h2>"}, {"{", "<p>"}},
        {"setext heading over its own list", "H {#a .b}\n---\n{: #c .d}\n",
         {"<h2 id=\"c\" class=\"b d\">H</h2>"}, {"{", "<p>", "id=\"a\""}},
    };
    for (const ConversionCase &c : cases) check(c);
}

// A list after the closing fence still goes to the pre element, as .y in the second case shows.
// The absent "TOC" in capitals looks for the marker that {:toc} would become outside code; the
// lower-case text itself must remain.
TEST(InlineAttributeLists, CodeKeepsItsLists) {
    const ConversionCase cases[] = {
        {"backtick fence", "Para\n```\n{: .x}\n{:toc}\n```\n", {"<code>{: .x}\n{:toc}\n</code>"},
         {"class=", "TOC"}},
        {"tilde fence", "~~~\n{: .x}\n~~~\n{: .y}\n", {"<pre class=\"y\"><code>{: .x}\n</code>"}, {}},
        {"indented code", "Para\n\n    text\n    {: .x}\n", {"<code>text\n{: .x}\n</code>"}, {"class="}},
        {"code span", "Use `*a*{: .x}` here\n", {"<code>*a*{: .x}</code>"}, {"class="}},
    };
    for (const ConversionCase &c : cases) check(c);
}

TEST(InlineAttributeLists, TableCaptionListsBelongToTheTable) {
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n";
    const std::string captioned = convert("[Monthly costs] {#costs}\n\n" + table);
    // The caption's id must move to the table and not be repeated on a second element, since an id
    // has to be unique in a page.
    EXPECT_EQ(count(captioned, "id=\"costs\""), 1u) << captioned;
    EXPECT_NE(captioned.find("<table id=\"costs\">"), std::string::npos) << captioned;
    EXPECT_NE(captioned.find("<figcaption>Monthly costs</figcaption>"), std::string::npos);

    // A list after the table joins the caption rather than replacing it (a
    // caption row leaves the caption nowhere else than on the table).
    const std::string listed = convert(table + "| [Monthly costs] | [Monthly costs] |\n\n{: .wide}\n");
    EXPECT_NE(listed.find("<table class=\"wide\">"), std::string::npos) << listed;
    EXPECT_NE(listed.find("<figcaption>Monthly costs</figcaption>"), std::string::npos) << listed;
}

TEST(InlineAttributeLists, LinkListsAreReportedWhenDebugging) {
    // The variable and the capture must both be in place before the conversion, as the report is
    // written while it runs.
    const ScopedEnv debug("DRUVO_DEBUG_PIPELINE", "1");
    const std::string long_title(100, 't');
    CapturedStderr captured;
    convert("[a](http://a){: .ext}\n\n[b](http://b){: title=\"" + long_title + "\"}\n");
    const std::string log = captured.text();
    EXPECT_NE(log.find("[DRUVO_DEBUG] IAL applied to link (attrs: class=\"ext\")\n"),
              std::string::npos)
        << log;
    // The report shows 80 characters of the attribute text. The name, equals sign and opening
    // quote of the title take 7 of them, so 73 characters of the value remain before the dots.
    const std::string cut = "title=\"" + long_title.substr(0, 80 - 7);
    EXPECT_NE(log.find("(attrs: " + cut + "...)\n"), std::string::npos) << log;
}

// A list line directly under a paragraph line gets a blank line before it, since the parser would
// otherwise read it as part of that paragraph. Where a blank line is there already, the pass has
// nothing to change and returns null.
TEST(InlineAttributeListText, ListLinesGetTheirOwnParagraphAndTocMarkers) {
    struct Case {
        const char *in;
        const char *out;  // nullptr: the text is kept as it is
    };
    // The added line break is a plain line feed even in CRLF text. The word toc may be in
    // capitals, and blanks around the arguments are trimmed, so "{: TOC h2 }" gives a comment
    // holding "TOC h2". An item indented by four spaces is not taken for code, so the list after
    // it is set apart.
    const Case cases[] = {
        {"Plain {text} and {x}.\n", nullptr},
        {"Para\n{: .note}\n", "Para\n\n{: .note}\n"},
        {"Para\r\n{: .note}\r\n", "Para\r\n\n{: .note}\r\n"},
        {"Para\n\n{: .note}\n", nullptr},
        {"Para\n{: .note} more\n", nullptr},
        {"{:toc}\n", "<!--TOC-->\n"},
        {"Para\n{: TOC h2 }\n", "Para\n\n<!--TOC h2-->\n"},
        {"{:tocx}\n", nullptr},
        // Arguments that would close the comment are not a marker.
        {"{:toc --><b>}\n", nullptr},
        {"```\nPara\n{: .a}\n{:toc}\n```\n", nullptr},
        {"Para\n\n    code\n    {: .a}\n", nullptr},
        {"    - item\n{: .a}\n", "    - item\n\n{: .a}\n"},
    };
    for (const Case &c : cases) {
        druvo::CString out(druvo_preprocess_ial(c.in));
        if (c.out == nullptr) {
            EXPECT_EQ(out, nullptr) << c.in << " gave " << out.get();
        } else {
            ASSERT_NE(out, nullptr) << c.in;
            EXPECT_STREQ(out.get(), c.out) << c.in;
        }
    }
}

TEST(InlineAttributeListParsing, ReadsTheListEndingTheTextWithDefinitions) {
    std::string source = "{:ref: .note lang=en}\n";
    druvo::CString text(druvo::copy_to_c_string(source));
    // The call takes the address of the pointer and can put another one there. CString therefore
    // gives up its buffer first and afterwards takes over whatever the pointer holds, so that the
    // text has one owner.
    char *buffer = text.release();
    druvo_ald *definitions = druvo_extract_alds(&buffer);
    text.reset(buffer);
    ASSERT_NE(definitions, nullptr);

    struct Case {
        const char *text;
        const char *attributes;  // nullptr: no list
    };
    // Blanks may follow the closing brace, but other text may not. An unknown name still makes a
    // list: "{: refs}" is found and gives empty HTML, while braces with nothing but a colon and
    // blanks are no list. An attribute after the name beats the definition's, so lang=fr replaces
    // en.
    const Case cases[] = {
        {"Title {#a .b}", "id=\"a\" class=\"b\""},
        {"Title {: ref .extra}  ", "class=\"note extra\" lang=\"en\""},
        {"Title {:ref lang=fr}", "class=\"note\" lang=\"fr\""},
        {"Title {: ref=1}", "ref=\"1\""},
        {"Title {: refs}", ""},
        {"Title {:  }", nullptr},
        {"Title {#a} tail", nullptr},
        {"Title {x}", nullptr},
        {"Title {#a", nullptr},
    };
    for (const Case &c : cases) {
        // Starts as null for each case, because the check after a failed parse expects to find it
        // still null.
        druvo_attributes *attributes = nullptr;
        const int found = parse_ial_with_definitions(c.text, &attributes, definitions);
        if (c.attributes == nullptr) {
            EXPECT_EQ(found, 0) << c.text;
            EXPECT_EQ(attributes, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(found, 0) << c.text;
        druvo::CString html(attributes_to_html(attributes));
        EXPECT_STREQ(html.get(), c.attributes) << c.text;
        // A list that was found is the caller's to free. The definitions serve the next case too,
        // so they are freed after the loop.
        druvo_free_attributes(attributes);
    }
    druvo_free_alds(definitions);
}

TEST(NodeAttributeMerge, OverlayWinsByNameAndJoinsClasses) {
    struct Case {
        const char *base;
        const char *overlay;
        const char *merged;
    };
    // A name found in the base is replaced where it stands, and a new one goes to the end. Values
    // keep the quotes they were written with, and a name without a value, as data-remove, stays
    // bare. Names are compared whole, so id does not touch data-id.
    const Case cases[] = {
        {"", "id=\"a\"", "id=\"a\""},
        {"data-caption=\"Costs\" id=\"x\"", "id=\"y\" class=\"w\"",
         "data-caption=\"Costs\" id=\"y\" class=\"w\""},
        {"class=\"callout note\"", "class=\"wide\" id=\"n\"", "class=\"callout note wide\" id=\"n\""},
        {"title=\"a b\" data-remove", "title='c d'", "title='c d' data-remove"},
        {"data-id=\"1\"", "id=\"2\"", "data-id=\"1\" id=\"2\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(druvo::merged_attribute_text(c.base, c.overlay), c.merged) << c.base;
    }
    EXPECT_TRUE(druvo::has_attribute("class=\"a\" id=\"b\"", "id"));
    EXPECT_FALSE(druvo::has_attribute("data-id=\"b\" title=\"id=x\"", "id"));
}

// Overlays laid over one merger in turn give, after each, the text that
// merging each into the text read again gives, odd texts included.
TEST(NodeAttributeMerge, MergerMatchesMergingOneOverlayAtATime) {
    struct Case {
        const char *name;
        std::string base;
        std::vector<std::string> overlays;
    };
    // For malformed texts no fixed result is written down; what counts is that both ways agree. In
    // the first case the text goes from class="a" to class="a b" id="x", then class="a b c"
    // id="x", and last the id becomes "y" in its place.
    const Case cases[] = {
        {"classes and ids", "", {"class=\"a\"", "class=\"b\" id=\"x\"", "class=\"c\"", "id=\"y\""}},
        {"caption kept", "data-caption=\"C\"", {"class=\"a\"", "class=\"b\"", "title=\"t\""}},
        {"two classes in one overlay", "class=\"x\"", {"class=\"a\" class=\"b\"", "class=\"c\""}},
        {"new class twice in one overlay", "id=\"i\"", {"class=\"a\" class=\"b\"", "class=\"c\""}},
        {"class without a value", "class", {"class=\"a\"", "class=\"b\""}},
        {"empty class", "class=\"\"", {"class=\"a\"", "class=\"b\""}},
        {"names twice in the base", "class=\"a\" class=\"b\" id=1 id=2", {"class=\"c\"", "id=\"3\""}},
        {"single-quoted class with a quote", "class='a\"b'", {"class=\"c\"", "class=\"d\"", "id=\"e\""}},
        {"unquoted class with a quote", "class=a\"b", {"class=\"c\"", "class=\"d\""}},
        {"unclosed value", "title=\"abc", {"id=\"x\"", "class=\"y\"", "class=\"z\""}},
        {"unclosed class value", "class=\"abc", {"class=\"y\"", "id=\"x\""}},
        {"unclosed overlay", "id=\"i\"", {"title=\"open", "class=\"a\"", "class=\"b\""}},
        {"white space only", "  ", {"class=\"a\"", "", "  ", "class=\"b\""}},
        {"empty overlays first", "", {"", "  class=\"a\"  ", "class=\"b\""}},
        {"value right after a quote", "a=\"x\"b c='y'd", {"b=\"1\"", "class=\"k\""}},
    };
    for (const Case &c : cases) {
        // One merger lives through all the overlays of a case, so whatever it keeps between calls
        // is put to the test, while expected is read again from its text each time.
        druvo::AttributeMerger merger(c.base);
        std::string expected = c.base;
        for (const std::string &overlay : c.overlays) {
            merger.merge(overlay);
            // Over an empty text the overlay is taken as it stands, so the blanks around the class
            // in the case of empty overlays must survive.
            expected = expected.empty() ? overlay : druvo::merged_attribute_text(expected, overlay);
            EXPECT_EQ(merger.text(), expected) << c.name << ", after " << overlay;
        }
    }
}

}  // namespace
