// Clean-up passes over rendered HTML: heading ids and anchors, tag spacing,
// newlines between tags, table clean-up, heading levels, quotation marks and
// ARIA labels.
#include "passes/html/html_cleanup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// The pass's result as a string; a NULL result fails the test.
std::string take(char *result) {
    const druvo::CString owned(result);
    EXPECT_NE(owned, nullptr);
    return owned == nullptr ? std::string("<null>") : std::string(owned.get());
}

struct Case {
    const char *input;
    const char *expected;
};

template <class Pass, size_t N>
void expect_cases(const Case (&cases)[N], Pass pass) {
    for (const auto &c : cases) {
        EXPECT_EQ(take(pass(c.input)), c.expected) << "input: " << c.input;
    }
}

TEST(HtmlCleanup, NullHtmlGivesNull) {
    EXPECT_EQ(druvo_inject_header_ids(nullptr, nullptr, 1, 0, 0), nullptr);
    EXPECT_EQ(druvo_clean_html_tag_spacing(nullptr), nullptr);
    EXPECT_EQ(druvo_collapse_intertag_newlines(nullptr), nullptr);
    EXPECT_EQ(druvo_convert_relaxed_table_headers(nullptr), nullptr);
    EXPECT_EQ(druvo_remove_table_blank_lines(nullptr), nullptr);
    EXPECT_EQ(druvo_remove_table_separator_rows(nullptr), nullptr);
    EXPECT_EQ(druvo_adjust_header_levels(nullptr, 2), nullptr);
    EXPECT_EQ(druvo_adjust_quote_language(nullptr, "german"), nullptr);
    EXPECT_EQ(druvo_apply_aria_labels(nullptr, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Heading ids

struct NodeFree {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

void free_attributes(cmark_mem *, void *attributes) { std::free(attributes); }

// A parsed document whose headings the HTML under test stands for.
class HeadingIdInjection : public ::testing::Test {
protected:
    void parse(const std::string &markdown) {
        document_.reset(cmark_parse_document(markdown.c_str(), markdown.size(), 0));
    }

    // Gives the index-th heading (in document order) an attribute string, as
    // the manual-id pass and the attribute renderer leave it.
    void set_attributes(int index, const char *attributes) {
        cmark_iter *iter = cmark_iter_new(document_.get());
        cmark_event_type event;
        while ((event = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
            cmark_node *node = cmark_iter_get_node(iter);
            if (event != CMARK_EVENT_ENTER || cmark_node_get_type(node) != CMARK_NODE_HEADING) {
                continue;
            }
            if (index-- == 0) {
                cmark_node_set_user_data(node, druvo::copy_to_c_string(attributes));
                cmark_node_set_user_data_free_func(node, free_attributes);
                break;
            }
        }
        cmark_iter_free(iter);
    }

    std::string inject(const char *html, int anchors = 0, int id_format = 0) {
        return take(druvo_inject_header_ids(html, document_.get(), 1, anchors, id_format));
    }

    std::unique_ptr<cmark_node, NodeFree> document_;
};

TEST_F(HeadingIdInjection, IdsAreWrittenIntoHeadingTags) {
    const struct {
        const char *markdown;
        const char *html;
        const char *expected;
    } cases[] = {
        {"# Hello World\n", "<h1>Hello World</h1>\n", "<h1 id=\"hello-world\">Hello World</h1>\n"},
        // Own attributes stay; an existing id keeps its place and gets the new value.
        {"## A\n", "<h2 class=\"x\">A</h2>", "<h2 class=\"x\" id=\"a\">A</h2>"},
        {"## A\n", "<h2 class=\"x\" id=\"old\" title=\"t\">A</h2>",
         "<h2 class=\"x\" id=\"a\" title=\"t\">A</h2>"},
        // Neither other attributes' names nor quoted values hold an id.
        {"## A\n", "<h2 data-id=\"k\" title=\"b id=c\">A</h2>",
         "<h2 data-id=\"k\" title=\"b id=c\" id=\"a\">A</h2>"},
        // Tags are matched to headings by text, markup and basic references aside.
        {"## Plain\n## Fish & *Chips*\n",
         "<h2> Fish &amp; <em>Chips</em>\n</h2>\n<h2>Plain</h2>\n",
         "<h2 id=\"fish-chips\"> Fish &amp; <em>Chips</em>\n</h2>\n<h2 id=\"plain\">Plain</h2>\n"},
        // Without a text match the next heading of the same level is taken.
        {"## One\n### Sub\n## Two\n", "<h2>Uno</h2><h3>Sub</h3><h2>Dos</h2>",
         "<h2 id=\"one\">Uno</h2><h3 id=\"sub\">Sub</h3><h2 id=\"two\">Dos</h2>"},
        // No heading of that level left: the tag stays.
        {"## A\n", "<h3>A</h3><h2>A</h2><h2>A</h2>", "<h3>A</h3><h2 id=\"a\">A</h2><h2>A</h2>"},
        // Not heading tags, or a tag that never closes.
        {"## A\n", "<h7>A</h7><hr><header><h2", "<h7>A</h7><hr><header><h2"},
    };
    for (const auto &c : cases) {
        parse(c.markdown);
        EXPECT_EQ(inject(c.html), c.expected) << c.markdown;
    }
}

TEST_F(HeadingIdInjection, DuplicateTextsTakeTheHeadingsInDocumentOrder) {
    parse("## Intro\n## Intro\n");
    set_attributes(1, "class=\"c\" id=\"intro-2\"");
    EXPECT_EQ(inject("<h2>Intro</h2>\n<h2>Intro</h2>\n"),
              "<h2 id=\"intro\">Intro</h2>\n<h2 id=\"intro-2\">Intro</h2>\n");
}

TEST_F(HeadingIdInjection, AttributeIdWinsOverTheGeneratedOneUnlessEmpty) {
    parse("## Setup\n## Other\n");
    set_attributes(0, "id=\"install\"");
    set_attributes(1, "id=\"\"");
    EXPECT_EQ(inject("<h2>Setup</h2><h2>Other</h2>"),
              "<h2 id=\"install\">Setup</h2><h2 id=\"other\">Other</h2>");
}

TEST_F(HeadingIdInjection, FormatSelectsTheIdRule) {
    parse("## Hello, World!\n");
    EXPECT_EQ(inject("<h2>Hello, World!</h2>", 0, 1), "<h2 id=\"helloworld\">Hello, World!</h2>");
    EXPECT_EQ(inject("<h2>Hello, World!</h2>", 0, 2), "<h2 id=\"hello-world\">Hello, World!</h2>");
}

TEST_F(HeadingIdInjection, AnchorsFollowTheUnchangedTag) {
    parse("## Hello World\n");
    EXPECT_EQ(inject("<h2 class=\"x\">Hello World</h2>", 1),
              "<h2 class=\"x\"><a href=\"#hello-world\" aria-hidden=\"true\" class=\"anchor\" "
              "id=\"hello-world\"></a>Hello World</h2>");
}

TEST_F(HeadingIdInjection, IdFromAttributeTextCannotLeaveItsAttribute) {
    parse("## T\n## U\n");
    set_attributes(0, "id=\"x&quot; onclick=&quot;y\"");
    set_attributes(1, "id='a\"b<c'");
    EXPECT_EQ(inject("<h2>T</h2><h2>U</h2>"),
              "<h2 id=\"x&quot; onclick=&quot;y\">T</h2><h2 id=\"a&quot;b&lt;c\">U</h2>");
    EXPECT_EQ(inject("<h2 id=\"x&quot; onclick=&quot;y\">T</h2>", 1),
              "<h2 id=\"x&quot; onclick=&quot;y\"><a href=\"#x&quot; onclick=&quot;y\" "
              "aria-hidden=\"true\" class=\"anchor\" id=\"x&quot; onclick=&quot;y\"></a>T</h2>");
}

TEST_F(HeadingIdInjection, HtmlIsCopiedWhenThereIsNothingToDo) {
    parse("Just a paragraph.\n");
    EXPECT_EQ(inject("<h2>A</h2>"), "<h2>A</h2>");
    parse("## A\n");
    EXPECT_EQ(take(druvo_inject_header_ids("<h2>A</h2>", document_.get(), 0, 0, 0)), "<h2>A</h2>");
    EXPECT_EQ(take(druvo_inject_header_ids("<h2>A</h2>", nullptr, 1, 0, 0)), "<h2>A</h2>");
}

TEST_F(HeadingIdInjection, DeeplyNestedHeadingIsFound) {
    std::string markdown;
    for (int i = 0; i < 50000; ++i) markdown += "> ";
    parse(markdown + "# Deep\n");
    EXPECT_EQ(inject("<h1>Deep</h1>"), "<h1 id=\"deep\">Deep</h1>");
}

// ---------------------------------------------------------------------------
// Tag spacing and newlines between tags

TEST(TagSpacing, WhiteSpaceRunsInsideOpeningTagsCollapse) {
    const Case cases[] = {
        {"<p  id=\"x\" >", "<p id=\"x\">"},
        {"<div\n\tclass=\"c\"\r\n>text  here</div>", "<div class=\"c\">text  here</div>"},
        {"<br />", "<br />"},
        // Quoted values are the document's text and stay as written.
        {"<img alt=\"a  b\">", "<img alt=\"a  b\">"},
        {"<div  id=\"foo\"  class=\"bar\n  baz\" >", "<div id=\"foo\" class=\"bar\n  baz\">"},
        {"<a href=\"/url\" title=\"\ntitle\nline1\n\">", "<a href=\"/url\" title=\"\ntitle\nline1\n\">"},
        {"<a href = 'foo  \nbar'  x=it's  y>", "<a href = 'foo  \nbar' x=it's y>"},
        // The tag ends at the first ">": a value open there is kept to the end.
        {"<a  title=\"x  >  y\"  b>", "<a title=\"x  >  y\"  b>"},
        // Text inside <pre> is shown as written, and "<" before a space is no tag.
        {"<pre  class=\"c\"><span  a>x  </span></pre><p  a>",
         "<pre class=\"c\"><span  a>x  </span></pre><p a>"},
        {"<div>a < b  c > d</div>", "<div>a < b  c > d</div>"},
        // Closing tags, comments, declarations and unterminated tags stay.
        {"</p  >", "</p  >"},
        {"<!--  <p  a>  -->", "<!--  <p  a>  -->"},
        {"<!DOCTYPE  html><?xml  v?>", "<!DOCTYPE  html><?xml  v?>"},
        {"a  <p  class", "a  <p  class"},
    };
    expect_cases(cases, druvo_clean_html_tag_spacing);
}

TEST(IntertagNewlines, BlankRunsBetweenTagsShrink) {
    const Case cases[] = {
        {"</td>\n<td>", "</td>\n<td>"},
        {"</td>\r\n<td>", "</td>\n\n<td>"},
        {"</p>\r<p>", "</p>\n<p>"},
        {"</p> \t\n  <p>", "</p>\n<p>"},
        {"</p>\n\n\n\n<p>", "</p>\n\n<p>"},
        // Runs without a line break, not followed by a tag, or not after a tag.
        {"</p>   <p>", "</p>   <p>"},
        {"</p>\n\ntext", "</p>\n\ntext"},
        {"a\n\n\n<p>", "a\n\n\n<p>"},
        {"</p>\n\n\n", "</p>\n\n\n"},
        // Blank lines in code are part of it, to the end of a <pre> left open.
        {"<pre><code>\n  \n</code></pre>\n\n\n<p>", "<pre><code>\n  \n</code></pre>\n\n<p>"},
        {"<pre class=\"x\">\n\n\n<b>a</b>\r\n<i>", "<pre class=\"x\">\n\n\n<b>a</b>\r\n<i>"},
        {"<prefix>\n\n\n<p>", "<prefix>\n\n<p>"},
    };
    expect_cases(cases, druvo_collapse_intertag_newlines);
}

// ---------------------------------------------------------------------------
// Tables

TEST(RelaxedTableHeaders, MarkedTableHeaderBecomesFirstBodyRow) {
    const Case cases[] = {
        {"<!--druvo-relaxed-table-->\n<table>\n<thead>\n<tr>\n<th>a</th>\n<th align=\"left\">b</th>\n"
         "</tr>\n</thead>\n<tbody>\n<tr>\n<td>1</td>\n</tr>\n</tbody>\n</table>\n",
         "<table>\n<tbody>\n<tr>\n<td>a</td>\n<td align=\"left\">b</td>\n</tr>\n\n<tr>\n<td>1</td>\n"
         "</tr>\n</tbody>\n</table>\n"},
        // A table without a body.
        {"<!--druvo-relaxed-table-->\r\n<table><thead><tr><th>a</th></tr></thead>\n</table>",
         "<table><tbody><tr><td>a</td></tr></table>"},
        // Unmarked tables keep their header.
        {"<table><thead><tr><th>a</th></tr></thead><tbody></tbody></table>",
         "<table><thead><tr><th>a</th></tr></thead><tbody></tbody></table>"},
        // The marker arms only the next header.
        {"<!--druvo-relaxed-table-->\n<table><thead><tr><th>a</th></tr></thead><tbody></tbody>"
         "</table><table><thead><tr><th>b</th></tr></thead></table>",
         "<table><tbody><tr><td>a</td></tr></tbody></table>"
         "<table><thead><tr><th>b</th></tr></thead></table>"},
        // A header whose cells are all blank goes, marked or not.
        {"<table>\n<thead>\n<tr>\n<th> </th>\n<th align=\"right\"></th>\n</tr>\n</thead>\n<tbody>",
         "<table>\n\n<tbody>"},
        {"<!--druvo-relaxed-table-->\n<table><thead><tr><th>\n</th></tr></thead><tbody>",
         "<table><tbody>"},
        // One filled cell keeps the header; a header without cells is not blank.
        {"<table><thead><tr><th></th><th>x</th></tr></thead>",
         "<table><thead><tr><th></th><th>x</th></tr></thead>"},
        {"<table><thead></thead>", "<table><thead></thead>"},
        // Without a closing tag nothing is converted.
        {"<!--druvo-relaxed-table-->\n<table><thead><tr><th>a</th>",
         "<table><thead><tr><th>a</th>"},
    };
    expect_cases(cases, druvo_convert_relaxed_table_headers);
}

TEST(TableBlankLines, BlankLinesInsideTablesAreRemoved) {
    const Case cases[] = {
        {"<table>\n\n<tr>\n  \t\r\n</tr>\n</table>\n", "<table>\n<tr>\n</tr>\n</table>\n"},
        {"<table class=\"t\">\n\n</table>", "<table class=\"t\">\n</table>"},
        // Outside tables, blank lines stay.
        {"<p>a</p>\n\n<table>\n\n</table>\n\n<p>b</p>", "<p>a</p>\n\n<table>\n</table>\n\n<p>b</p>"},
        {"<tablex>\n\n</tablex>", "<tablex>\n\n</tablex>"},
        // A last line without a line feed stays.
        {"<table>\n   ", "<table>\n   "},
        // The outer table still counts after a nested one closes.
        {"<table>\n<tr><td><table>\n</table></td></tr>\n\n</table>",
         "<table>\n<tr><td><table>\n</table></td></tr>\n</table>"},
        // Code in a cell keeps its blank lines; a table inside <pre> is left alone.
        {"<table>\n<tr><td><pre><code>a\n\n  \nb</code></pre>\n\n</td></tr></table>",
         "<table>\n<tr><td><pre><code>a\n\n  \nb</code></pre>\n</td></tr></table>"},
        {"<pre>\n<table>\n\n</table>\n</pre><table>\n\n</table>",
         "<pre>\n<table>\n\n</table>\n</pre><table>\n</table>"},
    };
    expect_cases(cases, druvo_remove_table_blank_lines);
}

TEST(TableSeparatorRows, RowsOfDashesAreRemoved) {
    const Case cases[] = {
        {"<table>\n<tr><td>---</td><td>:-:</td></tr>\n</table>", "<table>\n\n</table>"},
        {"<table><tr>\n<th>|--|</th>\n<td align=\"center\"> : </td>\n</tr></table>",
         "<table></table>"},
        {"<table><tr><td>\xE2\x80\x94</td></tr></table>", "<table></table>"},
        // Kept: an empty cell, other text, inner tags, no dash, no cells.
        {"<table><tr><td>--</td><td></td></tr></table>",
         "<table><tr><td>--</td><td></td></tr></table>"},
        {"<table><tr><td>-a</td></tr></table>", "<table><tr><td>-a</td></tr></table>"},
        {"<table><tr><td><em>-</em></td></tr></table>",
         "<table><tr><td><em>-</em></td></tr></table>"},
        {"<table><tr><td>| |</td></tr></table>", "<table><tr><td>| |</td></tr></table>"},
        {"<table><tr>-<td>-</td></tr></table>", "<table><tr>-<td>-</td></tr></table>"},
        {"<table><tr></tr></table>", "<table><tr></tr></table>"},
        // Only rows written exactly "<tr>", and only inside tables.
        {"<table><tr class=\"x\"><td>-</td></tr></table>",
         "<table><tr class=\"x\"><td>-</td></tr></table>"},
        {"<tr><td>---</td></tr><table></table><tr><td>-</td></tr>",
         "<tr><td>---</td></tr><table></table><tr><td>-</td></tr>"},
    };
    expect_cases(cases, druvo_remove_table_separator_rows);
}

// Through the conversion the tables' clean-up reads the tree: Markdown table
// rows of dashes and blank headers go, wherever the table stands, and leave
// no blank line; the author's own HTML tables are written as they came.
TEST(TableCleanup, DropsOnlyTheRowsOfMarkdownTables) {
    const int modes[] = {DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO, DRUVO_MODE_KRAMDOWN,
                         DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_GFM};
    const struct {
        const char *name;
        std::string markdown;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"body rows of dashes", "| a | b |\n|---|---|\n| 1 | 2 |\n|---|:-:|\n| 3 | 4 |\n",
         {"<td>2</td>\n</tr>\n<tr>\n<td>3</td>"}, {"<td>-", "<td>:", "\n\n"}},
        {"in a quote and a list", "> | a | b |\n> |---|---|\n> | - | - |\n\n- | c |\n  |---|\n  | :-: |\n",
         {"<th>a</th>", "<th>c</th>"}, {"<td>-", "<td>:", "<td align=\"center\">:", "\n\n"}},
        {"blank header of a headerless table", "|---|---|\n| 1 | 2 |\n",
         {"<table>\n<tbody>\n<tr>\n<td>1</td>"}, {"<thead>", "<th", "\n\n"}},
        {"dashes in code or with text stay", "| a | b |\n|---|---|\n| `---` | -x |\n",
         {"<td><code>---</code></td>", "<td>-x</td>"}, {}},
    };
    for (const auto &c : cases) {
        for (const int mode : modes) {
            const std::string html = druvo::testing::convert(c.markdown, mode);
            const std::string where = std::string(c.name) + ", mode " + std::to_string(mode);
            for (const std::string &part : c.present) {
                EXPECT_NE(html.find(part), std::string::npos) << where << ": " << part << "\n" << html;
            }
            for (const std::string &part : c.absent) {
                EXPECT_EQ(html.find(part), std::string::npos) << where << ": " << part << "\n" << html;
            }
        }
    }

    // Raw HTML, where the flavour writes it, comes out as written (the blank
    // line that ends an HTML block is the parser's to drop).
    const struct {
        std::string markdown;
        std::string html;
    } raw[] = {
        {"<table>\n<tr><td>a</td></tr>\n<tr><td>---</td><td>:-:</td></tr>\n</table>\n", ""},
        {"<table><thead><tr><th> </th></tr></thead><tbody><tr><td>x</td></tr></tbody></table>\n",
         ""},
        // Blocks that keep their blank lines: a script and a comment in a table.
        {"<table><tr><td>\n\n<script>\nlet a = 1;\n\n\nlet b = 2;\n</script>\n</td></tr></table>\n",
         "<table><tr><td>\n<script>\nlet a = 1;\n\n\nlet b = 2;\n</script>\n</td></tr></table>\n"},
        {"<table>\n\n<!-- note\n\n-->\n<tr><td>\xE2\x80\x94</td></tr></table>\n",
         "<table>\n<!-- note\n\n-->\n<tr><td>\xE2\x80\x94</td></tr></table>\n"},
    };
    for (const auto &c : raw) {
        for (const int mode : {DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO, DRUVO_MODE_KRAMDOWN,
                               DRUVO_MODE_MULTIMARKDOWN}) {
            EXPECT_EQ(druvo::testing::convert(c.markdown, mode),
                      c.html.empty() ? c.markdown : c.html)
                << "mode " << mode;
        }
    }
}

// Spacing inside and between the author's tags is the author's: the
// conversion does not respace it (the string passes above still do).
TEST(TableCleanup, RawHtmlKeepsItsSpacing) {
    const std::string raw[] = {
        "<table>\n  <tr>\n    <th scope=\"col\">A</th>\n  </tr>\n</table>\n",
        "<div id=\"foo\"\n  class=\"bar\">\n</div>\n",
        "<p  title=\"t\" >x</p>\n",
    };
    for (const std::string &markdown : raw) {
        for (const int mode : {DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO, DRUVO_MODE_KRAMDOWN,
                               DRUVO_MODE_MULTIMARKDOWN}) {
            EXPECT_EQ(druvo::testing::convert(markdown, mode), markdown) << "mode " << mode;
        }
    }
}

// ---------------------------------------------------------------------------
// Heading levels and quotation marks

TEST(HeaderLevels, HeadingTagsShiftByTheBaseLevel) {
    const struct {
        int base;
        const char *input;
        const char *expected;
    } cases[] = {
        {2, "<h1>a</h1>\n<h5 class=\"x\">b</h5>\n<h6>c</h6>",
         "<h2>a</h2>\n<h6 class=\"x\">b</h6>\n<h6>c</h6>"},
        {3, "<h1\nid=\"a\">t</h1>", "<h3\nid=\"a\">t</h3>"},
        {6, "<h1>a</h1><h3>b</h3>", "<h6>a</h6><h6>b</h6>"},
        // Not heading tags, or an opening tag that never closes.
        {2, "<hr><header><h7>x</h7></h1 ><h2", "<hr><header><h7>x</h7></h1 ><h2"},
        // Base 1 or out of range: unchanged.
        {1, "<h1>a</h1>", "<h1>a</h1>"},
        {0, "<h1>a</h1>", "<h1>a</h1>"},
        {7, "<h1>a</h1>", "<h1>a</h1>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(take(druvo_adjust_header_levels(c.input, c.base)), c.expected)
            << "base " << c.base << ": " << c.input;
    }
}

TEST(QuoteLanguage, CurlyQuotesTakeTheMarksOfTheLanguage) {
    const char *entities = "&ldquo;a&rdquo; &lsquo;b&rsquo;";
    const char *characters = "\xE2\x80\x9C" "a" "\xE2\x80\x9D \xE2\x80\x98" "b" "\xE2\x80\x99";
    const struct {
        const char *language;
        const char *html;
        const char *expected;
    } cases[] = {
        // The output of one replacement is not replaced again.
        {"german", entities, "&bdquo;a&ldquo; &sbquo;b&lsquo;"},
        {" German ", characters, "&bdquo;a&ldquo; &sbquo;b&lsquo;"},
        {"FR", characters, "&laquo;&nbsp;a&nbsp;&raquo; &rsquo;b&rsquo;"},
        {"german guillemets", entities, "&raquo;a&laquo; &rsaquo;b&lsaquo;"},
        {"es", entities, "&laquo;a&raquo; &lsquo;b&rsquo;"},
        {"dutch", entities, "&bdquo;a&ldquo; &sbquo;b&lsquo;"},
        {"sv", entities, "&rdquo;a&rdquo; &rsquo;b&rsquo;"},
        // English, unknown, empty and missing names leave the text alone.
        {"en", entities, entities},
        {"klingon", characters, characters},
        {"", entities, entities},
        {nullptr, entities, entities},
        // Apostrophes stay: within a word, and with no single quote open.
        {"german", "foo\xE2\x80\x99s &lsquo;it&rsquo;s&rsquo; users&rsquo; files",
         "foo\xE2\x80\x99s &sbquo;it&rsquo;s&lsquo; users&rsquo; files"},
        {"dutch", "foo&rsquo;s", "foo&rsquo;s"},
        {"germanguillemets", "foo\xE2\x80\x99s \xE2\x80\x98" "a" "\xE2\x80\x99.",
         "foo\xE2\x80\x99s &rsaquo;a&lsaquo;."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(take(druvo_adjust_quote_language(c.html, c.language)), c.expected)
            << (c.language == nullptr ? "(null)" : c.language);
    }
}

// ---------------------------------------------------------------------------
// ARIA labels

TEST(AriaLabels, RolesAndLabelsAreAdded) {
    const Case cases[] = {
        {"<nav class=\"toc\"><ul></ul></nav>",
         "<nav class=\"toc\" aria-label=\"Table of contents\"><ul></ul></nav>"},
        {"<nav id=\"n\" class='toc'>", "<nav id=\"n\" class='toc' aria-label=\"Table of contents\">"},
        {"<nav class=\"toc\" aria-label=\"Contents\">", "<nav class=\"toc\" aria-label=\"Contents\">"},
        {"<nav class=\"menu\"><navigation>", "<nav class=\"menu\"><navigation>"},
        {"<figure><img src=\"a.png\"></figure>", "<figure role=\"figure\"><img src=\"a.png\"></figure>"},
        {"<figure role=\"group\">", "<figure role=\"group\">"},
        {"<table>\n<tr></tr></table>", "<table role=\"table\">\n<tr></tr></table>"},
        {"<table role=\"grid\"><tablex>", "<table role=\"grid\"><tablex>"},
        {"<table title=\"x role=y\">", "<table title=\"x role=y\" role=\"table\">"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(take(druvo_apply_aria_labels(c.input, nullptr)), c.expected) << c.input;
    }
}

TEST(AriaLabels, TableFiguresLinkTheirCaptions) {
    const Case cases[] = {
        {"<figure class=\"table-figure\">\n<figcaption>Sales</figcaption>\n<table>",
         "<figure class=\"table-figure\" role=\"figure\">\n<figcaption id=\"table-caption-1\">Sales"
         "</figcaption>\n<table role=\"table\" aria-describedby=\"table-caption-1\">"},
        // An own caption id is used and not counted.
        {"<figure class='table-figure'><figcaption id=\"cap\">A</figcaption><table>"
         "<figure class=\"table-figure\"><figcaption>B</figcaption><table>",
         "<figure class='table-figure' role=\"figure\"><figcaption id=\"cap\">A</figcaption>"
         "<table role=\"table\" aria-describedby=\"cap\">"
         "<figure class=\"table-figure\" role=\"figure\"><figcaption id=\"table-caption-1\">B"
         "</figcaption><table role=\"table\" aria-describedby=\"table-caption-1\">"},
        // An id read from a single-quoted value is escaped when written.
        {"<figure class=\"table-figure\"><figcaption id='a\"b'>A</figcaption><table>",
         "<figure class=\"table-figure\" role=\"figure\"><figcaption id='a\"b'>A</figcaption>"
         "<table role=\"table\" aria-describedby=\"a&quot;b\">"},
        // Existing attributes on the table are kept.
        {"<figure class=\"table-figure\" role=\"figure\"><figcaption>A</figcaption>"
         "<table role=\"grid\" aria-describedby=\"z\">",
         "<figure class=\"table-figure\" role=\"figure\"><figcaption id=\"table-caption-1\">A"
         "</figcaption><table role=\"grid\" aria-describedby=\"z\">"},
        // Other figures' captions are not table captions.
        {"<figure class=\"image\"><figcaption>A</figcaption><table>",
         "<figure class=\"image\" role=\"figure\"><figcaption>A</figcaption><table role=\"table\">"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(take(druvo_apply_aria_labels(c.input, nullptr)), c.expected) << c.input;
    }
}

TEST(AriaLabels, CaptionsAndTablesTooFarFromTheFigureAreNotLinked) {
    // The figure must begin within 199 characters before its caption...
    const std::string padding(190, 'x');
    const std::string near_caption =
        "<figure class=\"table-figure\">" + padding + "<figcaption>A</figcaption>";
    EXPECT_EQ(take(druvo_apply_aria_labels(near_caption.c_str(), nullptr)),
              "<figure class=\"table-figure\" role=\"figure\">" + padding +
                  "<figcaption>A</figcaption>");
    const std::string close_caption = "<figure class=\"table-figure\">" +
                                      std::string(150, 'x') + "<figcaption>A</figcaption>";
    EXPECT_NE(take(druvo_apply_aria_labels(close_caption.c_str(), nullptr))
                  .find("<figcaption id=\"table-caption-1\">"),
              std::string::npos);
    // ...and the table within 499 characters after the figure begins.
    const std::string figure = "<figure class=\"table-figure\"><figcaption>A</figcaption>";
    const std::string within = figure + std::string(499 - figure.size(), 'x') + "<table>";
    const std::string beyond = figure + std::string(500 - figure.size(), 'x') + "<table>";
    EXPECT_NE(take(druvo_apply_aria_labels(within.c_str(), nullptr)).find("aria-describedby"),
              std::string::npos);
    EXPECT_EQ(take(druvo_apply_aria_labels(beyond.c_str(), nullptr)).find("aria-describedby"),
              std::string::npos);
}

}  // namespace
