// Grid tables: the text pass that rewrites them as pipe tables or HTML
// tables with Markdown cells, and what the whole conversion makes of them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"

namespace {

// The pass's new text, or nothing when it kept the text.
std::optional<std::string> rewrite(const std::string &text) {
    // A null pointer is how the pass reports that it kept the text, so it is tested before a
    // std::string is built, which must not be made from null. The wrapper owns the returned
    // string, and the test gets a copy.
    druvo::CString result(druvo_preprocess_grid_tables(text.c_str()));
    if (!result) return std::nullopt;
    return std::string(result.get());
}

// Runs the whole conversion in unified mode, with grid tables on unless the caller turns them off.
// A null result becomes an empty string, in which a search for an expected part fails, so the test
// reports it instead of crashing.
std::string convert(const std::string &markdown, bool grid_tables = true) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.grid_tables = grid_tables;
    druvo::CString html(druvo_markdown_to_html(markdown.c_str(), markdown.size(), &options));
    return html ? std::string(html.get()) : std::string();
}

// The search resumes one character after the last hit, so overlapping matches count too:
// "+---+---+" holds "+---+" twice, because the middle plus serves both.
size_t count(const std::string &text, const std::string &part) {
    size_t found = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

// Builds the exact text expected for one HTML cell, with the blank lines that set its content off
// as Markdown blocks. The attributes follow markdown="1" directly, so a caller must pass them with
// their own leading space, as in " colspan=\"3\"".
std::string cell(const char *tag, const std::string &text, const std::string &attributes = "") {
    return std::string("<") + tag + " markdown=\"1\"" + attributes + ">\n\n" + text + "\n\n</" +
           tag + ">\n";
}

TEST(GridTables, OneLineRowsBecomeAPipeTableAlignedByTheHeaderRule) {
    // The header rule has colons at both ends of the first column and only at the right end of the
    // second, so the columns come out centred and right-aligned.
    const std::string grid =
        "Before.\n\n"
        "+-------+--------+\n"
        "| Fruit | Price  |\n"
        "+:=====:+=======:+\n"
        "| Apple |  1.20  |\n"
        "+-------+--------+\n"
        "| Pear  |  0.90  |\n"
        "+-------+--------+\n"
        "\nAfter.\n";
    // The pass puts two newlines before a pipe table, so it cannot run into a paragraph above. The
    // blank line after it is the input's own. Padding inside the cells is trimmed to one space on
    // either side.
    EXPECT_EQ(rewrite(grid),
              "Before.\n\n\n\n"
              "| Fruit | Price |\n"
              "| :---: | ---: |\n"
              "| Apple | 1.20 |\n"
              "| Pear | 0.90 |\n"
              "\nAfter.\n");

    // The same grid through all passes: the alignment has to reach both the header and the body
    // cells, and no piece of a border may be left as text.
    const std::string html = convert(grid);
    EXPECT_NE(html.find("<th align=\"center\">Fruit</th>"), std::string::npos) << html;
    EXPECT_NE(html.find("<td align=\"right\">0.90</td>"), std::string::npos) << html;
    EXPECT_EQ(html.find("+---"), std::string::npos) << html;
    // Off unless asked for.
    EXPECT_EQ(convert(grid, false).find("<table"), std::string::npos);
}

TEST(GridTables, PipeFormSeparatorAndSpanningRows) {
    struct Case {
        const char *name;
        std::string grid;
        std::string expected;
    };
    // In the second case a colon at the left end alone gives the plain "---", while one at the
    // right end gives "---:". In the last case the surplus "f" joins "e" through a character
    // reference, because a bare pipe would open a third column.
    const Case cases[] = {
        {"no header rule: the first row heads the table",
         "+---+---+\n| a | b |\n+---+---+\n| c | d |\n+---+---+\n",
         "\n\n| a | b |\n| --- | --- |\n| c | d |\n"},
        {"colons on the first border when the rule has none",
         "+:--+--:+\n| a | b |\n+===+===+\n| c | d |\n+---+---+\n",
         "\n\n| a | b |\n| --- | ---: |\n| c | d |\n"},
        {"a one-cell row spans the other columns",
         "+---+---+---+\n| a | b | c |\n+===+===+===+\n| wide |\n+---+---+---+\n",
         "\n\n| a | b | c |\n| --- | --- | --- |\n| wide | << | << |\n"},
        {"missing cells are empty, surplus ones stay in the last column",
         "+---+---+\n| a | b |\n+===+===+\n| c |   |\n+---+---+\n| d | e | f |\n+---+---+\n",
         "\n\n| a | b |\n| --- | --- |\n| c |  |\n| d | e &#124; f |\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(rewrite(c.grid), c.expected) << c.name;

    // Index 2 is the spanning case, so the order of the cases matters here. It shows that the "<<"
    // cells written by the pass are later merged into the cell on their left.
    const std::string html = convert(cases[2].grid);
    EXPECT_NE(html.find("<td colspan=\"3\">wide</td>"), std::string::npos) << html;
}

TEST(GridTables, TextThatIsNoGridTableIsKept) {
    struct Case {
        const char *name;
        std::string text;
    };
    // Each text resembles a grid in some way but lacks a part of it, or has the whole grid inside
    // a code fence. The expected result is null, not an equal copy of the text.
    const Case cases[] = {
        {"no line starts with a plus", "a + b = c\n| x | y |\n"},
        {"a plus list", "+ one\n+ two\n"},
        {"a border without content", "+-----+\n+=====+\n"},
        {"content without a border after the first line", "+-- x\nno pipes here\n"},
        {"in a backtick fence", "```\n+---+\n| a |\n+---+\n```\n"},
        {"in a tilde fence", "~~~~ text\n+---+\n| a |\n+---+\n~~~~\n"},
        {"empty text", ""},
    };
    for (const Case &c : cases) EXPECT_EQ(rewrite(c.text), std::nullopt) << c.name;

    // Only the fenced copy stays; the one after the fence is converted.
    const std::string grid = "+---+\n| a |\n+---+\n";
    // The same grid stands inside and after a fence, so the pass must notice where the fence
    // closes and start converting again.
    const auto both = rewrite("```\n" + grid + "```\n\n" + grid);
    ASSERT_TRUE(both);
    // With position 0, rfind can match only at the very start, which makes this a test for a
    // prefix.
    EXPECT_EQ(both->rfind("```\n" + grid + "```\n\n", 0), 0u) << *both;
    // The two borders are those of the fenced copy. A third would mean that the second grid was
    // not converted.
    EXPECT_EQ(count(*both, "+---+"), 2u) << *both;
    EXPECT_NE(both->find("| a |\n| --- |\n"), std::string::npos) << *both;
}

TEST(GridTables, RowsOnSeveralLinesMakeAnHtmlTableOfMarkdownCells) {
    // A single body row on two lines is enough to turn the whole table into HTML, including the
    // header row, which has only one line.
    const std::string grid =
        "+------------+----------+\n"
        "| Name       | Notes    |\n"
        "+============+==========+\n"
        "| **Apple**  | - red    |\n"
        "| fruit      | - sweet  |\n"
        "+------------+----------+\n";
    // The lines of a cell are joined with a newline and not a space. Otherwise "- red" and "-
    // sweet" would no longer be two list items.
    EXPECT_EQ(rewrite(grid),
              "\n\n<table>\n<thead>\n<tr>\n" + cell("th", "Name") + cell("th", "Notes") +
                  "</tr>\n</thead>\n<tbody>\n<tr>\n" + cell("td", "**Apple**\nfruit") +
                  cell("td", "- red\n- sweet") + "</tr>\n</tbody>\n</table>\n\n");
}

TEST(GridTables, HtmlCellsAreConvertedAsMarkdownInTheWholeConversion) {
    // The second row has two cells for four columns, so its first cell takes 4 - 2 + 1 = 3 of them
    // and "cells" lands in the last one.
    const std::string html = convert(
        "+------------+----------+----+----+\n"
        "| **Apple**  | - red    | a  | b  |\n"
        "| fruit      | - sweet  | c  | d  |\n"
        "+------------+----------+----+----+\n"
        "| two        | cells    |\n"
        "+------------+----------+----+----+\n");
    for (const char *part : {"<strong>Apple</strong>\nfruit", "<li>red</li>\n<li>sweet</li>",
                             "<td colspan=\"3\">\n<p>two</p>", "<td>\n<p>cells</p>"}) {
        EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
    }
    // The markdown attribute is only a signal between passes and must be gone from the finished
    // HTML.
    EXPECT_EQ(html.find("markdown="), std::string::npos) << html;
}

TEST(GridTables, HtmlCellsSpanTheColumnsTheirRowLacks) {
    // A row with too few cells gives all the missing columns to its first cell: two cells in four
    // columns make a span of 3 and then a plain cell, and one cell makes a span of 4.
    const std::string grid =
        "+---+---+---+---+\n"
        "| a | b | c | d |\n"
        "| a | b | c | d |\n"
        "+---+---+---+---+\n"
        "| left  | right |\n"
        "| more  | more  |\n"
        "+---+---+---+---+\n"
        "| the whole row |\n"
        "| on two lines  |\n"
        "+---+---+---+---+\n";
    const auto html = rewrite(grid);
    ASSERT_TRUE(html);
    EXPECT_NE(html->find("<tr>\n" + cell("td", "left\nmore", " colspan=\"3\"") +
                         cell("td", "right\nmore") + "</tr>\n"),
              std::string::npos)
        << *html;
    EXPECT_NE(html->find("<tr>\n" + cell("td", "the whole row\non two lines", " colspan=\"4\"") +
                         "</tr>\n"),
              std::string::npos)
        << *html;
    // Without a header rule every row is a body row.
    EXPECT_EQ(html->find("<th"), std::string::npos) << *html;
    // The rows share one body; a border between them does not open another.
    EXPECT_EQ(count(*html, "<tbody>"), 1u) << *html;
}

TEST(GridTables, CellTextIsReadAsMarkdownNotAsIndentedCode) {
    // Text pushed to the right of a wide cell keeps no indentation that
    // would make it a code block; relative indentation stays.
    const std::string grid =
        "+----------------+----+\n"
        "|          12.50 | a  |\n"
        "|          13.00 | b  |\n"
        "+----------------+----+\n"
        "| - item         | c  |\n"
        "|   continued    | d  |\n"
        "+----------------+----+\n";
    const auto html = rewrite(grid);
    ASSERT_TRUE(html);
    // Both lines start with ten spaces, and the indentation they share is removed. Left in place,
    // four or more spaces would make the text a code block.
    EXPECT_NE(html->find(cell("td", "12.50\n13.00")), std::string::npos) << *html;
    // Only the one shared space goes, so "continued" keeps two spaces and still belongs to the
    // list item above it.
    EXPECT_NE(html->find(cell("td", "- item\n  continued")), std::string::npos) << *html;
}

TEST(GridTables, AGridInsideAOneCellRowIsConvertedToo) {
    // The inner grid has a single row on one line, which would make a pipe table at the top level.
    // Inside a cell it is expected as an HTML table as well.
    const std::string grid =
        "+-------------------+\n"
        "| Outer             |\n"
        "| +-------+-------+ |\n"
        "| | in a  | in b  | |\n"
        "| +-------+-------+ |\n"
        "+-------------------+\n";
    const auto html = rewrite(grid);
    ASSERT_TRUE(html);
    EXPECT_EQ(count(*html, "<table>"), 2u) << *html;
    EXPECT_NE(html->find(cell("td", "in a") + cell("td", "in b")), std::string::npos) << *html;
    EXPECT_EQ(html->find("+---"), std::string::npos) << *html;
    const size_t outer = html->find("<td markdown=\"1\">\n\nOuter\n");
    ASSERT_NE(outer, std::string::npos) << *html;
    // The outer table starts at index 2, after two newlines, so a search from index 3 skips it and
    // finds the inner one.
    EXPECT_LT(outer, html->find("<table>", 3)) << "the inner table lies in the outer cell";
}

TEST(GridTables, NestingIsBounded) {
    // Each level wraps the one inside in another one-cell grid.
    std::string grid = "+---+\n| x |\n+---+";
    for (int level = 0; level < 8; ++level) {
        // All lines of the grid are equally long, so the first one gives the width w. The new
        // border has w + 4 characters, the same as a content line with its added "| " and " |": 5
        // becomes 9, then 13.
        std::string wrapped = "+-" + std::string(grid.find('\n'), '-') + "-+\n";
        size_t start = 0;
        while (start < grid.size()) {
            // The grid has no newline at its end, so for the last line find returns npos. Clamping
            // it to the size makes start pass the end and stops the loop.
            const size_t end = std::min(grid.find('\n', start), grid.size());
            wrapped += "| " + grid.substr(start, end - start) + " |\n";
            start = end + 1;
        }
        grid = wrapped + "+-" + std::string(grid.find('\n'), '-') + "-+";
    }
    const auto html = rewrite(grid + "\n");
    ASSERT_TRUE(html);
    // Eight wrappings around the first grid make nine nested grids, of which the outer five become
    // tables.
    EXPECT_EQ(count(*html, "<table>"), 5u) << *html;
    EXPECT_NE(html->find("+-"), std::string::npos) << "the innermost levels stay text";
}

TEST(GridTables, AFirstCellSpanningSplitRowsGetsARowspan) {
    // The border on the "coast" line starts only after the first column, so it splits the row for
    // Q1 and Q2 while the first cell runs on.
    const std::string grid =
        "+--------+-----+-----+\n"
        "| Region | Q1  | Q2  |\n"
        "+========+=====+=====+\n"
        "| North  | 10  | 20  |\n"
        "| coast  +-----+-----+\n"
        "|        | 30  | 40  |\n"
        "+--------+-----+-----+\n";
    // The spanning cell's lines are joined with a space here, and the second row has just two
    // cells because the rowspan already fills its first column.
    EXPECT_EQ(rewrite(grid),
              "\n\n<table>\n<thead>\n<tr>\n" + cell("th", "Region") + cell("th", "Q1") +
                  cell("th", "Q2") + "</tr>\n</thead>\n<tbody>\n<tr>\n" +
                  cell("td", "North coast", " rowspan=\"2\"") + cell("td", "10") +
                  cell("td", "20") + "</tr>\n<tr>\n" + cell("td", "30") + cell("td", "40") +
                  "</tr>\n</tbody>\n</table>\n\n");
}

TEST(GridTables, LimitsPerTable) {
    // 101 lines: the first 100 make the table, the closing border stays
    // text in a paragraph of its own.
    std::string grid = "+---+---+\n";
    for (int row = 0; row < 50; ++row) {
        grid += "| r" + std::to_string(row) + " | x |\n+---+---+\n";
    }
    const auto text = rewrite(grid);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("| r49 | x |\n\n+---+---+\n"), std::string::npos) << *text;
    EXPECT_EQ(count(*text, "+---+---+"), 1u);
    const std::string html = convert(grid);
    EXPECT_NE(html.find("<td>r49</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("</table>\n<p>+"), std::string::npos) << html;

    // 70 cells in a row: none is lost past the 64th.
    std::string wide = "+";
    std::string row = "|";
    for (int c = 0; c < 70; ++c) {
        wide += "---+";
        row += " c" + std::to_string(c) + " |";
    }
    // The row is given twice to make it a two-line row. That forces the HTML form, where the cells
    // can be counted by their tags.
    const auto cells = rewrite(wide + "\n" + row + "\n" + row + "\n" + wide + "\n");
    ASSERT_TRUE(cells);
    // The first 63 cells hold c0 to c62, and the 64th takes the remaining seven texts with the
    // pipes between them.
    EXPECT_EQ(count(*cells, "<td"), 64u) << *cells;
    EXPECT_NE(cells->find("c63 | c64 | c65 | c66 | c67 | c68 | c69"), std::string::npos) << *cells;
}

}  // namespace
