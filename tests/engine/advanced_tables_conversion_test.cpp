// Advanced tables through the whole conversion: the tree pass marks the
// nodes, the renderer carries the marks, the HTML pass finishes the table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// Settings laid over the unified mode's options. convert assigns all four, so these defaults
// replace whatever the mode would choose; a test names just the fields it changes.
struct Options {
    bool advanced = true;
    bool bracketedSpans = false;
    bool smart = false;
    // 0 puts the caption before the table, 1 after it; CaptionsBecomeFigures checks both.
    int captionMode = 1;
};

// A null result turns into an empty string. That fails the checks for present parts but passes
// those for absent ones, so a case needs at least one present part to prove that a conversion
// happened.
std::string convert(const std::string &markdown, Options chosen = {}) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.advanced_tables = chosen.advanced;
    options.bracketed_spans = chosen.bracketedSpans;
    options.smart = chosen.smart;
    options.table_attributes_mode = chosen.captionMode;
    druvo::CString html(druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options));
    return html ? std::string(html.get()) : std::string();
}

// Plain substring search with no knowledge of tags: "<p" also matches longer tag names that start
// with p.
bool has(const std::string &html, const std::string &part) {
    return html.find(part) != std::string::npos;
}

// One conversion with the fragments its HTML must contain and those it must not. The name
// identifies the case in failure messages, since the loops go on after a failed check.
struct Case {
    const char *name;
    std::string markdown;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

// A "<<" cell joins the cell to its left and "^^" the one above, so "p | << | <<" gives p three
// columns. A row of "===" starts the footer, a row of empty cells is dropped, and an empty first
// header cell turns the body's first column into row headers.
TEST(AdvancedTablesConversion, SpansFootersFillersRowHeadersAndAlignment) {
    const std::string head = "| a | b | c |\n|---|---|---|\n";
    // A colon at the start of a cell aligns left, at the end right, at both ends centre, and is
    // then removed. A backslash keeps the colon as text, but two backslashes are one escaped
    // backslash, so the colon after them still aligns right.
    const Case cases[] = {
        {"column span", head + "| x | << | y |\n", {"<td colspan=\"2\">x</td>", "<td>y</td>"},
         {"&lt;&lt;", "<<"}},
        {"three columns", head + "| p | << | << |\n", {"<td colspan=\"3\">p</td>"}, {"&lt;&lt;"}},
        {"row span", head + "| 1 | 2 | 3 |\n| ^^ | 5 | 6 |\n", {"<td rowspan=\"2\">1</td>"}, {"^^"}},
        {"footer",
         head + "| 1 | 2 | 3 |\n| === | === | === |\n| s | t | u |\n",
         {"</tbody>\n<tfoot>", "<td>s</td>", "</tfoot>"},
         {"==="}},
        {"filler row", head + "| 1 | 2 | 3 |\n|  |  |  |\n| 4 | 5 | 6 |\n", {"<td>4</td>"},
         {"<td></td>"}},
        {"row headers", "|   | q1 | q2 |\n|---|---|---|\n| rent | 1 | 2 |\n",
         {"<th scope=\"row\">rent</th>"}, {}},
        {"colon alignment", head + "| :lft | rgt: | :mid: |\n",
         {"<td style=\"text-align: left\">lft</td>", "<td style=\"text-align: right\">rgt</td>",
          "<td style=\"text-align: center\">mid</td>"},
         {":lft", "rgt:"}},
        // A colon inside the cell's text, even at the end of its first text,
        // belongs to the sentence.
        {"colons within the text",
         head + "| [Modules: `node:module` API](m.html) | **Total:** 5 | Note: `x` |\n",
         {"<td><a href=\"m.html\">Modules: <code>node:module</code> API</a></td>",
          "<td><strong>Total:</strong> 5</td>", "<td>Note: <code>x</code></td>"},
         {"text-align"}},
        // Only a colon the cell begins or ends with as written: those in a
        // link, code span or emphasis, and escaped ones, are text.
        {"colons at the ends of marked-up cells", head + "| [right:](r) | :`left` | *:mid:* |\n",
         {"<td><a href=\"r\">right:</a></td>",
          "<td style=\"text-align: left\"><code>left</code></td>", "<td><em>:mid:</em></td>"},
         {"right\"", "center"}},
        {"escaped colons", head + "| Name\\: | \\:x | a\\\\: |\n",
         {"<td>Name:</td>", "<td>:x</td>", "<td style=\"text-align: right\">a\\</td>"},
         {"left", "center"}},
        {"escaped colons in a quote", "> | a | b |\n> |---|---|\n> | Name\\: | x: |\n",
         {"<td>Name:</td>", "<td style=\"text-align: right\">x</td>"}, {}},
        {"colons of several texts", head + "| :a *b* c: | `x` y: | :`z` |\n",
         {"<td style=\"text-align: center\">a <em>b</em> c</td>",
          "<td style=\"text-align: right\"><code>x</code> y</td>",
          "<td style=\"text-align: left\"><code>z</code></td>"},
         {}},
    };
    for (const Case &c : cases) {
        const std::string html = convert(c.markdown);
        for (const auto &part : c.present) EXPECT_TRUE(has(html, part)) << c.name << ": " << part << "\n" << html;
        // The absent parts have to miss legitimate text: right with its closing quote matches the
        // end of a style value, but not the link text "right:".
        for (const auto &part : c.absent) EXPECT_FALSE(has(html, part)) << c.name << ": " << part << "\n" << html;
    }
}

TEST(AdvancedTablesConversion, CaptionsBecomeFigures) {
    const std::string table = "| a |\n|---|\n| 1 |\n";
    const std::string above = "[Monthly costs] {#costs .wide}\n\n" + table;
    for (const int mode : {0, 1}) {
        const std::string html = convert(above, {.captionMode = mode});
        EXPECT_TRUE(has(html, "<figure class=\"table-figure\">")) << html;
        EXPECT_TRUE(has(html, "<table id=\"costs\" class=\"wide\">")) << html;
        EXPECT_FALSE(has(html, "<p>")) << html;
        const auto caption = html.find("<figcaption>Monthly costs</figcaption>");
        // The test stops here because npos is the largest size_t: with the caption missing, the
        // EXPECT_GT below would pass.
        ASSERT_NE(caption, std::string::npos) << html;
        if (mode == 0) {
            EXPECT_LT(caption, html.find("<table")) << html;
        } else {
            EXPECT_GT(caption, html.find("</table>")) << html;
        }
    }

    // With two candidates the first wins, and the second paragraph goes away too instead of
    // staying as text. A caption made of just an attribute block still sets the table's id.
    const Case cases[] = {
        {"after", table + "\n[Below]\n", {"<figcaption>Below</figcaption>"}, {"<p>"}},
        {"caption row", "| a |\n|---|\n| 1 |\n| [In the table] |\n",
         {"<figcaption>In the table</figcaption>"}, {"[In the table]"}},
        {"colon form", ": Totals {#tot}\n\n" + table,
         {"<figcaption>Totals</figcaption>", "<table id=\"tot\">"}, {"<p>"}},
        {"empty caption with attributes", ": {#only}\n\n" + table, {"<table id=\"only\">"}, {"<p>"}},
        {"first wins", ": Totals\n\n" + table + "\n[Other]\n",
         {"<figcaption>Totals</figcaption>"}, {"Other", "<p>"}},
        {"a plain paragraph stays", "Just words.\n\n" + table, {"<p>Just words.</p>"}, {"<figure"}},
    };
    for (const Case &c : cases) {
        const std::string html = convert(c.markdown);
        for (const auto &part : c.present) EXPECT_TRUE(has(html, part)) << c.name << ": " << part << "\n" << html;
        for (const auto &part : c.absent) EXPECT_FALSE(has(html, part)) << c.name << ": " << part << "\n" << html;
    }
}

// The single-quoted value contains double quotes. Written unescaped between double quotes, it
// would end after the letter a, and onclick would become an attribute of its own.
TEST(AdvancedTablesConversion, AHostileCaptionAddsNoAttribute) {
    const std::string html =
        convert("[Say \"hi\" & go] {#t data-k='a\" onclick=\"b'}\n\n| a |\n|---|\n| 1 |\n");
    EXPECT_TRUE(has(html, "<figcaption>Say &quot;hi&quot; &amp; go</figcaption>")) << html;
    // The quote inside the value is escaped: onclick stays part of the value.
    EXPECT_TRUE(has(html, "<table id=\"t\" data-k=\"a&quot; onclick=&quot;b\">")) << html;
    EXPECT_FALSE(has(html, "<p>")) << html;
    // Escaping a second time would turn &quot; into &amp;quot;, so the value must pass through
    // escaping once.
    EXPECT_FALSE(has(html, "&amp;quot;")) << html;
}

// Both tables have the same id and class, so a set applied twice to one table shows up as a
// repeated id= in its tag, not as a wrong value.
TEST(AdvancedTablesConversion, TablesSideBySideKeepTheirAttributesOnce) {
    const std::string block = "[Costs] {#t .wide}\n\n| a | b |\n|---|---|\n| 1 | << |\n\n";
    const std::string html = convert(block + block);
    EXPECT_FALSE(has(html, "class=\"wide\" id=")) << html;
    for (size_t at = html.find("<table"); at != std::string::npos; at = html.find("<table", at + 1)) {
        const std::string tag = html.substr(at, html.find('>', at) - at);
        // Equal first and last positions mean that id= occurs at most once; with none, both are
        // npos and also equal.
        EXPECT_EQ(tag.find("id="), tag.rfind("id=")) << tag;
    }
}

TEST(AdvancedTablesConversion, TheFlagOfOneConversionDoesNotLeakIntoTheNext) {
    const std::string markdown = "| n |\n|---|\n| :42: |\n";
    // The order matters: true follows false and false follows true, so a flag kept from the
    // previous call would show in the next result.
    for (const bool advanced : {false, true, false, true}) {
        const std::string html = convert(markdown, {.advanced = advanced});
        EXPECT_EQ(has(html, "<td style=\"text-align: center\">42</td>"), advanced) << html;
        EXPECT_EQ(has(html, "<td>:42:</td>"), !advanced) << html;
    }
}

// Colons in GFM tables are text: GFM has no alignment per cell, and ":x:"
// is an emoji's name.
TEST(AdvancedTablesConversion, GfmCellsKeepTheirColons) {
    const std::string html = druvo::testing::convert(
        "| Name: | Ann |\n|---|---|\n| Name\\: | :x: |\n| :left | [Modules: `node:module` API](m.html) |\n",
        DRUVO_MODE_GFM);
    for (const char *part : {"<th>Name:</th>", "<td>Name:</td>", "<td>\xE2\x9D\x8C</td>",
                             "<td>:left</td>", "<a href=\"m.html\">Modules: <code>node:module</code> API</a>"}) {
        EXPECT_TRUE(has(html, part)) << part << "\n" << html;
    }
    // The delimiter row sets no alignment, so a text-align could come from a cell's colons alone.
    EXPECT_FALSE(has(html, "text-align")) << html;
}

// A cell's ":x:" is the emoji where shortcodes become emoji, and the
// centred letter where they do not.
TEST(AdvancedTablesConversion, EmojiCellsWhereEmojiAreOn) {
    const std::string markdown = "| Version | Supported |\n|---|---|\n| < 3.9.x | :x: |\n";
    for (const int mode : {DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO}) {
        // Both runs share this object, so the emoji flag is the one difference between them. With
        // it off, the colons of ":x:" are left for the alignment rule, which removes them and
        // centres x.
        druvo_options options = druvo_options_for_mode(mode);
        std::string html = druvo::testing::convert(markdown, options);
        EXPECT_TRUE(has(html, "<td>\xE2\x9D\x8C</td>")) << mode << html;
        options.emoji = false;
        html = druvo::testing::convert(markdown, options);
        EXPECT_TRUE(has(html, "<td style=\"text-align: center\">x</td>")) << mode << html;
    }
}

// Math written in a cell is the engine's own inline: the cell keeps it, in
// the page and in the other formats.
TEST(AdvancedTablesConversion, CellsKeepMath) {
    // A single caret is not the row span mark "^^", so y^2 stays in its cell. One dollar gives
    // inline math and two give display math, even within a cell.
    const std::string table = "| a | b |\n|---|---|\n| x $y^2$ | $$d$$ |\n";
    const std::string html = druvo::testing::convert(table, DRUVO_MODE_UNIFIED);
    EXPECT_TRUE(has(html, "<td>x <span class=\"math inline\">\\(y^2\\)</span></td>")) << html;
    EXPECT_TRUE(has(html, "<td><span class=\"math display\">\\[d\\]</span></td>")) << html;
    // Written back as Markdown, the same row has to show the dollar forms as typed.
    druvo_options markdown = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    markdown.output_format = DRUVO_FORMAT_MARKDOWN_COMMONMARK;
    EXPECT_TRUE(has(druvo::testing::convert(table, markdown), "| x $y^2$ | $$d$$ |"));
}

// A paragraph beside a table is a caption only when its whole text is
// "[caption]", optionally with an attribute block; other words stay.
TEST(AdvancedTablesConversion, ParagraphsBesideATableKeepTheirWords) {
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n";
    const struct {
        const char *name;
        int mode;
        std::string markdown;
        const char *kept;
    } cases[] = {
        {"words after the brackets", DRUVO_MODE_UNIFIED,
         "[WIP] Numbers below are estimates.\n\n" + table,
         "<p>[WIP] Numbers below are estimates.</p>"},
        {"below the table", DRUVO_MODE_UNIFIED, table + "\n[Note] see above.\n",
         "<p>[Note] see above.</p>"},
        {"brackets then markup", DRUVO_MODE_MULTIMARKDOWN, "[WIP] **draft**\n\n" + table,
         "<p>[WIP] <strong>draft</strong></p>"},
        // A ": " line under a line of text defines it; the table below
        // takes no caption from it.
        {"definition above a table", DRUVO_MODE_MULTIMARKDOWN,
         "Latency\n: Time until the first byte.\n\n" + table, "Time until the first byte."},
        {"definition above a table", DRUVO_MODE_KRAMDOWN,
         "Latency\n: Time until the first byte.\n\n" + table, "Time until the first byte."},
        {"alert in GFM", DRUVO_MODE_GFM,
         "> [!NOTE]\n> Useful info.\n>\n> | a | b |\n> |---|---|\n> | 1 | 2 |\n",
         "Useful info."},
        {"alert marker alone in GFM", DRUVO_MODE_GFM,
         "> [!NOTE]\n>\n> | a | b |\n> |---|---|\n> | 1 | 2 |\n", "[!NOTE]"},
    };
    // The lone "[!NOTE]" is the closest call: the whole paragraph has the bracket form, yet in GFM
    // it stays as text. A caption would bring a figure element, so its absence shows that no
    // paragraph was taken as one.
    for (const auto &c : cases) {
        const std::string html = druvo::testing::convert(c.markdown, c.mode);
        EXPECT_TRUE(has(html, c.kept)) << c.name << "\n" << html;
        EXPECT_FALSE(has(html, "<figure")) << c.name << "\n" << html;
    }
}

// The caption forms work in every flavour with tables, the caption right
// under the table included, which the parser would otherwise take as a row.
TEST(AdvancedTablesConversion, CaptionsInEveryFlavour) {
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n";
    // The four placements carry the same text and attributes, so one set of expectations serves
    // them all in each mode.
    const std::string captions[] = {
        table + "\n[Sales figures] {#sales .wide}\n",
        table + "[Sales figures] {#sales .wide}\n",
        "[Sales figures] {#sales .wide}\n" + table,
        table + "\nTable: Sales figures {#sales .wide}\n",
    };
    for (const int mode : {DRUVO_MODE_GFM, DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN,
                           DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO}) {
        for (const std::string &markdown : captions) {
            const std::string html = druvo::testing::convert(markdown, mode);
            EXPECT_TRUE(has(html, "<figure class=\"table-figure\">")) << mode << "\n" << markdown << html;
            EXPECT_TRUE(has(html, "<table id=\"sales\" class=\"wide\">")) << mode << "\n" << markdown << html;
            EXPECT_TRUE(has(html, "<figcaption>Sales figures</figcaption>")) << mode << "\n" << markdown << html;
            // Leaving the tag open also catches a paragraph that carries the id or class of the
            // attribute block.
            EXPECT_FALSE(has(html, "<p")) << mode << "\n" << markdown << html;
            // A caption line taken as a table row would show its bracket at the start of a cell.
            EXPECT_FALSE(has(html, "<td>[")) << mode << "\n" << markdown << html;
        }
    }
}

// A MultiMarkdown header of two rows, the upper one grouping columns.
TEST(AdvancedTablesConversion, HeaderOfTwoRows) {
    // The doubled bar after Grouping makes that cell cover two columns, Second and Third. It takes
    // the centre alignment of Second, from ":---:", while Third itself has none.
    const std::string html = druvo::testing::convert(
        "| | Grouping ||\n| First | Second | Third |\n|---|:---:|---|\n| 1 | 2 | 3 |\n",
        DRUVO_MODE_MULTIMARKDOWN);
    // The whole output is compared because order counts: both rows belong in thead, the grouping
    // one first. The empty corner cell stays an empty th, and the body's first column stays td.
    // Column alignment appears as an align attribute, unlike the style that colons in cells
    // produce.
    EXPECT_EQ(html,
              "<table>\n<thead>\n<tr>\n<th></th>\n<th align=\"center\" colspan=\"2\">Grouping</th>\n"
              "</tr>\n<tr>\n<th>First</th>\n<th align=\"center\">Second</th>\n<th>Third</th>\n</tr>\n"
              "</thead>\n<tbody>\n<tr>\n<td>1</td>\n<td align=\"center\">2</td>\n<td>3</td>\n</tr>\n"
              "</tbody>\n</table>\n");
}

}  // namespace
