/*
 * Checks the pass that writes table attributes into rendered HTML, by running it on small
 * documents and comparing strings. TableDocument parses Markdown with cmark's table extension,
 * puts attribute markers on nodes picked by type and position, renders the tree and hands both the
 * HTML and the tree to druvo_inject_table_attributes. The markers have to be set before rendering,
 * since both steps are given the same tree. Positions count in document order with the header
 * included, so in a two-column table the first body cell is cell 2. The pass may return its input
 * pointer, which means that nothing changed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "html/html_renderer.h"
#include "html/node_attributes.h"
#include "druvo.h"

namespace {

struct ParserDeleter {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};

// A GFM table document whose nodes carry the markers a tree pass would
// leave, rendered the way the pipeline renders it.
class TableDocument {
public:
    // The extension has to be registered before it can be looked up by name, and attached before
    // the first byte is fed, or the pipes would parse as plain paragraph text. The tree from
    // cmark_parser_finish belongs to the caller, so document_ frees it.
    explicit TableDocument(const std::string &markdown) {
        druvo_ensure_cmark_extensions();
        parser_.reset(cmark_parser_new(CMARK_OPT_UNSAFE));
        cmark_parser_attach_syntax_extension(parser_.get(), cmark_find_syntax_extension("table"));
        cmark_parser_feed(parser_.get(), markdown.data(), markdown.size());
        document_.reset(cmark_parser_finish(parser_.get()));
    }

    // The n-th node of a type in document order.
    cmark_node *nth(cmark_node_type type, int n = 0) const {
        cmark_iter *iter = cmark_iter_new(document_.get());
        cmark_node *found = nullptr;
        for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
            cmark_node *node = cmark_iter_get_node(iter);
            // n goes down only when the type matches, because && stops earlier: nth(type, 2) lets
            // two matches go by and returns the third. Exit events are skipped, so a container is
            // not counted twice.
            if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == type && n-- == 0) {
                found = node;
                break;
            }
        }
        cmark_iter_free(iter);
        return found;
    }

    // A missing node is reported with the attribute text and then skipped, so a chain of marks
    // goes on to its end. Callers write the leading space and the escaping of the values
    // themselves.
    TableDocument &mark(cmark_node_type type, int n, const char *attributes) {
        cmark_node *node = nth(type, n);
        EXPECT_NE(node, nullptr) << attributes;
        if (node != nullptr) druvo::set_node_attributes(node, attributes);
        return *this;
    }
    TableDocument &cell(int n, const char *attributes) {
        return mark(CMARK_NODE_TABLE_CELL, n, attributes);
    }
    // Row 0 is the header row. The delimiter line makes no node, so the first body row is row 1.
    TableDocument &row(int n, const char *attributes) {
        return mark(CMARK_NODE_TABLE_ROW, n, attributes);
    }

    // The extension list belongs to the parser, so parser_ has to be kept after parsing is done. A
    // null result from the renderer becomes an empty string.
    std::string rendered() const {
        druvo::CString html(druvo::render_html_with_attributes(
            document_.get(), CMARK_OPT_UNSAFE, cmark_parser_get_syntax_extensions(parser_.get())));
        return html ? html.get() : "";
    }

    // The pass's output; the input itself when it keeps the HTML.
    std::string injected(int mode = 1) const {
        const std::string html = rendered();
        char *result = druvo_inject_table_attributes(html.c_str(), document_.get(), mode);
        // The pass may hand back its own input, whose bytes belong to the string above and must
        // not be freed here. Another non-null result is a buffer of its own, copied and then
        // freed.
        if (result == nullptr || result == html.c_str()) return html;
        std::string text(result);
        std::free(result);
        return text;
    }

    // Marks every node of a type that `attributes_for` gives text for.
    void mark_each(cmark_node_type type,
                   const std::function<const char *(int index)> &attributes_for) {
        cmark_iter *iter = cmark_iter_new(document_.get());
        int index = 0;
        for (cmark_event_type ev; (ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
            cmark_node *node = cmark_iter_get_node(iter);
            if (ev != CMARK_EVENT_ENTER || cmark_node_get_type(node) != type) continue;
            // The index moves on for each node of the type, also when no text comes back, so the
            // callback sees the same positions as nth(). One walk serves the whole document, where
            // a mark() per node would start from the top each time.
            if (const char *attributes = attributes_for(index++)) {
                druvo::set_node_attributes(node, attributes);
            }
        }
        cmark_iter_free(iter);
    }

    cmark_node *document() const { return document_.get(); }

private:
    // Members are destroyed in reverse order, so the tree goes before the parser it came from.
    std::unique_ptr<cmark_parser, ParserDeleter> parser_;
    std::unique_ptr<cmark_node, NodeDeleter> document_;
};

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// Cells 0 and 1 are the header, 2 and 3 the body row.
const std::string two_by_two = "| a | b |\n|---|---|\n| 1 | 2 |\n";

TEST(TableAttributeInjection, CaptionModesPlaceTheCaption) {
    const struct {
        int mode;
        const char *expected;
    } cases[] = {
        {0,
         "<figure class=\"table-figure\">\n<figcaption>Costs</figcaption>\n"
         "<table id=\"c\">\n<thead>"},
        {1, "<figure class=\"table-figure\">\n<table id=\"c\">\n<thead>"},
        {2, "<figure class=\"table-figure\">\n<table id=\"c\">\n<thead>"},
    };
    // Mode 0 puts the caption before the table, 1 after it, and 2 leaves it out while the figure
    // stays. The caption marker is used up on the way: the expected table tag carries the id
    // alone.
    for (const auto &c : cases) {
        TableDocument doc(two_by_two);
        doc.mark(CMARK_NODE_TABLE, 0, " data-caption=\"Costs\" id=\"c\"");
        const std::string html = doc.injected(c.mode);
        EXPECT_EQ(html.find(c.expected), 0u) << c.mode << "\n" << html;
        const std::string end = c.mode == 1
                                    ? "</table>\n<figcaption>Costs</figcaption>\n</figure>\n"
                                    : "</table>\n</figure>\n";
        EXPECT_EQ(html.substr(html.size() - end.size()), end) << c.mode;
        EXPECT_EQ(contains(html, "<figcaption>"), c.mode != 2) << c.mode;
    }
}

TEST(TableAttributeInjection, CaptionsAreDecodedOnceAndEscapedOnce) {
    TableDocument doc("[Say \"hi\" & <go>] {#t}\n\n" + two_by_two);
    // Both values are already escaped, as attribute text has to be. The caption must be decoded
    // and escaped again exactly once, since a second escaping would also escape the ampersand of
    // each entity. The quotes in data-k, decoded and written as they are, would end the value
    // early and start an onclick attribute.
    doc.mark(CMARK_NODE_PARAGRAPH, 0, " data-remove=\"true\"")
        .mark(CMARK_NODE_TABLE, 0,
              " data-caption=\"Say &quot;hi&quot; &amp; &lt;go&gt;\" id=\"t\" "
              "data-k=\"a&quot; onclick=&quot;b\"");
    const std::string html = doc.injected(1);
    EXPECT_TRUE(contains(html, "<figcaption>Say &quot;hi&quot; &amp; &lt;go&gt;</figcaption>"))
        << html;
    EXPECT_FALSE(contains(html, "<p>")) << html;  // the escaped paragraph still matched
    EXPECT_FALSE(contains(html, "&amp;quot;")) << html;
    EXPECT_FALSE(contains(html, "onclick=\"")) << html;  // stays inside data-k's value
}

TEST(TableAttributeInjection, CaptionParagraphsBesideTheirTableAreDropped) {
    const struct {
        const char *markdown;
        const char *caption_marker;  // on the table; nullptr for none
        bool mark_removed;           // the tree pass marked the first paragraph
        bool dropped;
    } cases[] = {
        {"[Costs]\n\n| a |\n|---|\n| 1 |\n", " data-caption=\"Costs\"", false, true},
        {"| a |\n|---|\n| 1 |\n\n[Costs]\n", " data-caption=\"Costs\"", false, true},
        {": Totals {#t}\n\n| a |\n|---|\n| 1 |\n", " data-caption=\"Totals\" id=\"t\"", true, true},
        {"[Other] {.x}\n\n| a |\n|---|\n| 1 |\n", " data-caption=\"Costs\"", true, true},
        {"[A & B]\n\n| a |\n|---|\n| 1 |\n", " data-caption=\"A &amp; B\"", false, true},
        // Apart from the table, or neither marked nor showing its caption:
        // the paragraph stays.
        {"[Costs]\n\ntext\n\n| a |\n|---|\n| 1 |\n", " data-caption=\"Costs\"", false, false},
        {"[Else]\n\n| a |\n|---|\n| 1 |\n", " data-caption=\"Mine\"", false, false},
        {"[Else] and more\n\n| a |\n|---|\n| 1 |\n", nullptr, false, false},
    };
    for (const auto &c : cases) {
        TableDocument doc(c.markdown);
        if (c.mark_removed) doc.mark(CMARK_NODE_PARAGRAPH, 0, " data-remove=\"true\"");
        if (c.caption_marker != nullptr) doc.mark(CMARK_NODE_TABLE, 0, c.caption_marker);
        const std::string html = doc.injected(1);
        // The caption paragraphs start with a bracket or a colon and no other paragraph in the
        // cases does, so these two openings tell whether one was dropped. A marked paragraph goes
        // even when its text differs from the caption, as with Other and Costs. An unmarked one
        // goes when it is beside the table and shows the same text, compared past the escaping in
        // A & B.
        EXPECT_EQ(!contains(html, "<p>[") && !contains(html, "<p>:"), c.dropped)
            << c.markdown << html;
    }
}

TEST(TableAttributeInjection, PlainParagraphCaptionWithoutMarkerMakesAFigure) {
    // There is no marker at all here: the pass takes the bracketed paragraph itself as the
    // caption, without its brackets. Mode 0 places it above the table although the source has it
    // below.
    TableDocument doc("| a |\n|---|\n| 1 |\n\n[Below]\n");
    const std::string html = doc.injected(0);
    EXPECT_EQ(html.find("<figure class=\"table-figure\">\n<figcaption>Below</figcaption>\n"), 0u)
        << html;
    EXPECT_FALSE(contains(html, "<p>")) << html;
}

TEST(TableAttributeInjection, SpansAndRemovedCells) {
    TableDocument doc(
        "| h | i | j |\n|---|---|---|\n| x | << | y |\n| p | q | r "
        "|\n| ^^ | s | t |\n");
    // Cells count on across the rows: 0 to 2 are the header, 3 to 5 the row of x, 6 to 8 the row
    // of p, 9 to 11 the row of s. So 4 and 9 are the << and ^^ cells, whose places the spans of x
    // and p cover.
    doc.cell(3, " colspan=\"2\"")
        .cell(4, " data-remove=\"true\"")
        .cell(6, " rowspan=\"2\"")
        .cell(9, " data-remove=\"true\"");
    const std::string html = doc.injected();
    EXPECT_TRUE(contains(html, "<tr>\n<td colspan=\"2\">x</td>\n<td>y</td>\n</tr>")) << html;
    EXPECT_TRUE(contains(html, "<tr>\n<td rowspan=\"2\">p</td>\n<td>q</td>")) << html;
    // The rowspan of p reaches into this row, so two cells are left in it.
    EXPECT_TRUE(contains(html, "<tr>\n<td>s</td>\n<td>t</td>\n</tr>")) << html;
    EXPECT_FALSE(contains(html, "&lt;&lt;")) << html;
    EXPECT_FALSE(contains(html, "^^")) << html;
}

TEST(TableAttributeInjection, SpanRecordsKeepTheirPlaceBehindEmptyAndRemovedCells) {
    // An empty cell has no text to compare and still takes its record; a
    // later cell is found by position, not by the cells written before it.
    TableDocument doc("| h | i | j | k |\n|---|---|---|---|\n|  | << | z | w |\n");
    // The header takes 0 to 3, so 4 is the empty cell, 5 the <<, 6 is z without a record and 7 is
    // w. If the pass counted the cells it had written, dropping 5 would move the record of w to
    // another place.
    doc.cell(4, " colspan=\"2\"").cell(5, " data-remove=\"true\"").cell(7, " colspan=\"1\"");
    const std::string html = doc.injected();
    EXPECT_TRUE(
        contains(html, "<tr>\n<td colspan=\"2\"></td>\n<td>z</td>\n<td colspan=\"1\">w</td>"))
        << html;
}

TEST(TableAttributeInjection, RemovedRowsAndFooter) {
    TableDocument doc(
        "| a | b |\n|---|---|\n| 1 | 2 |\n|  |  |\n| === | === "
        "|\n| 5 | 6 |\n| [Cap] | [Cap] |\n");
    // Rows count from the header as 0: row 3 is the === row, row 4 holds 5 and 6, row 5 is the
    // caption row. Cells 4 and 5 are the empty row, 6 and 7 the === row.
    doc.cell(4, " data-remove=\"true\"")
        .cell(5, " data-remove=\"true\"")  // the empty row
        .row(3, " data-tfoot=\"true\"")
        .cell(6, " data-remove=\"true\"")
        .cell(7, " data-remove=\"true\"")
        .row(4, " data-tfoot=\"true\"")
        .row(5, " data-remove=\"true\"");
    // A row whose cells are all removed leaves no row tags behind, and neither does a row that is
    // marked itself. The === row goes although it carries the footer marker; the footer then opens
    // at the row with 5 and 6, after the body is closed.
    EXPECT_EQ(doc.injected(),
              "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</"
              "thead>\n<tbody>\n"
              "<tr>\n<td>1</td>\n<td>2</td>\n</tr>\n</tbody>\n<tfoot>\n"
              "<tr>\n<td>5</td>\n<td>6</td>\n</tr>\n</tfoot>\n</table>\n");
}

TEST(TableAttributeInjection, FooterRightAfterTheHeaderLeavesNoEmptyBody) {
    TableDocument doc("| a |\n|---|\n| === |\n| 5 |\n");
    // Row 1 is the === row and cell 1 its one cell. With that row gone the body has no rows before
    // the footer, so the body's own tags have to go as well.
    doc.row(1, " data-tfoot=\"true\"")
        .cell(1, " data-remove=\"true\"")
        .row(2, " data-tfoot=\"true\"");
    const std::string html = doc.injected();
    EXPECT_TRUE(contains(html, "</thead>\n<tfoot>\n<tr>\n<td>5</td>\n</tr>\n</tfoot>\n</table>"))
        << html;
    EXPECT_FALSE(contains(html, "tbody")) << html;
}

TEST(TableAttributeInjection, ColonsInTheHtmlAreText) {
    // Alignment is the tree pass's to give, which sees how a cell was
    // written; a colon in the HTML may have been escaped or quoted.
    for (const char *cell : {":42:", ":lft", "rgt:", "\\:x\\:"}) {
        TableDocument doc(std::string("| h |\n|:-:|\n| ") + cell + " |\n");
        const std::string html = doc.injected();
        EXPECT_FALSE(contains(html, "style=")) << cell << "\n" << html;
        // The align attribute comes from the :-: delimiter line, which cmark applies itself, so it
        // says nothing about colons in the cell. A style attribute would mean that the pass had
        // read them.
        EXPECT_TRUE(contains(html, "<td align=\"center\">")) << cell << "\n" << html;
    }
}

TEST(TableAttributeInjection, StyleOnlyRecordAlignsTheCell) {
    // The tree pass already took the colons away; only its record is left.
    TableDocument doc("| h | i |\n|---|---|\n| 42 | x |\n");
    // Cells 2 and 3 are the body row. A record with a style is written to its cell; the one with
    // just a class leaves the cell as it was.
    doc.cell(2, " style=\"text-align: center\"").cell(3, " class=\"other\"");
    const std::string html = doc.injected();
    EXPECT_TRUE(contains(html, "<td style=\"text-align: center\">42</td>\n<td>x</td>")) << html;
}

TEST(TableAttributeInjection, RowHeadersUnderAnEmptyFirstHeaderCell) {
    TableDocument doc("|   | Q1 |\n|---|---|\n| North | 3 |\n| South | 4 |\n");
    // An empty first header cell turns the first cell of each body row into a row header. The
    // second table, with Region in that place, shows that the cells stay plain otherwise.
    const std::string html = doc.injected();
    EXPECT_TRUE(contains(html, "<th></th>")) << html;
    EXPECT_TRUE(contains(html, "<tr>\n<th scope=\"row\">North</th>\n<td>3</td>")) << html;
    EXPECT_TRUE(contains(html, "<tr>\n<th scope=\"row\">South</th>\n<td>4</td>")) << html;

    TableDocument full("| Region | Q1 |\n|---|---|\n| North | 3 |\n");
    EXPECT_FALSE(contains(full.injected(), "scope")) << full.injected();
}

TEST(TableAttributeInjection, KeepsTheInputWhenThereIsNothingToDo) {
    TableDocument doc("# Title\n\nText with a: colon.\n");
    const std::string html = doc.rendered();
    // This compares addresses, not text: EXPECT_EQ on char pointers checks that the very same
    // buffer came back, so there is nothing to free.
    EXPECT_EQ(druvo_inject_table_attributes(html.c_str(), doc.document(), 1), html.c_str());
    // A table the pass leaves as it was comes back as the input too.
    TableDocument plain(two_by_two);
    const std::string table = plain.rendered();
    EXPECT_EQ(druvo_inject_table_attributes(table.c_str(), plain.document(), 1), table.c_str());
    EXPECT_EQ(druvo_inject_table_attributes(nullptr, doc.document(), 1), nullptr);
}

TEST(TableAttributeInjection, RawHtmlTablesAreNeitherCountedNorTouched) {
    TableDocument doc("<table><tr><td>:raw:</td></tr></table>\n\n| a |\n|---|\n| x |\n");
    // The raw table is an HTML block in the tree and has no cell nodes, so cell 1 is x. If the
    // pass counted the raw tag among the tables, the span would land in the wrong one.
    doc.cell(1, " colspan=\"3\"");
    const std::string html = doc.injected();
    EXPECT_TRUE(contains(html, "<td>:raw:</td>")) << html;
    EXPECT_TRUE(contains(html, "<td colspan=\"3\">x</td>")) << html;
}

TEST(TableAttributeInjection, PlaceholderBecomesEscapedMarker) {
    // The word DRUVOLTLT stands for two less-than signs, which the pass writes in escaped form so
    // that the cell shows them as text.
    TableDocument doc("| a |\n|---|\n| DRUVOLTLT x |\n");
    EXPECT_TRUE(contains(doc.injected(), "<td>&lt;&lt; x</td>")) << doc.injected();
}

TEST(TableAttributeInjection, ThroughTheConversionColonCellsStayWithoutAdvancedTables) {
    // Goes through the full conversion instead of the helpers. With advanced_tables off nothing
    // may take the colons for alignment, so :42: has to arrive whole.
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_GFM);
    options.tables = true;
    options.advanced_tables = false;
    const std::string markdown = "| n |\n|---|\n| :42: |\n";
    druvo::CString html(druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options));
    ASSERT_NE(html, nullptr);
    EXPECT_TRUE(contains(html.get(), "<td>:42:</td>")) << html.get();
}

TEST(TableAttributeInjection, ManyTablesStayLinear) {
    // Thousands of tables with captions and spans: every lookup is by index.
    std::string markdown;
    constexpr int tables = 3000;
    for (int i = 0; i < tables; ++i)
        markdown += "[T" + std::to_string(i) + "]\n\n" + two_by_two + "\n";
    TableDocument doc(markdown);
    // A table has four cells, two in the header and two in the body, so index % 4 == 2 is the
    // first body cell of each: one span per table, 3000 in all.
    doc.mark_each(CMARK_NODE_TABLE_CELL,
                  [](int index) { return index % 4 == 2 ? " colspan=\"2\"" : nullptr; });
    const std::string html = doc.injected(0);
    // T2999 is the last caption, so finding it directly above a table shows that captions and
    // tables stayed in step to the end. A failure prints just the size, since the HTML would flood
    // the log.
    EXPECT_TRUE(contains(html, "<figcaption>T2999</figcaption>\n<table>")) << html.size();
    EXPECT_FALSE(contains(html, "<p>"));
    size_t spans = 0;
    for (size_t at = html.find("colspan"); at != std::string::npos;
         at = html.find("colspan", at + 1)) {
        ++spans;
    }
    EXPECT_EQ(spans, static_cast<size_t>(tables));
}

}  // namespace
