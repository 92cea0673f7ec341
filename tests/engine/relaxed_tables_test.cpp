// Headerless and relaxed pipe tables: the text each pass writes, and the
// tables they give through the whole conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// The pass's output; "<NULL>" when it keeps the text.
template <class Pass>
std::string run(Pass pass, const std::string &text) {
    return druvo::testing::pass_text(pass(text.c_str()));
}

using druvo::testing::PassCase;

constexpr const char *unchanged = "<NULL>";
const std::string marker = "<!--druvo-relaxed-table-->\n";

TEST(HeaderlessTables, InsertsAnEmptyHeaderAboveALeadingSeparator) {
    const std::vector<PassCase> cases = {
        {"outer pipes", "|---|---|\n| a | b |\n", "|  |  |\n|---|---|\n| a | b |\n"},
        {"alignment colons", "text\n\n|:--|--:|\n| 1 | 2 |\n",
         "text\n\n|  |  |\n|:--|--:|\n| 1 | 2 |\n"},
        // Without a leading pipe the first " |" is only the row's opening.
        {"no outer pipes", "---|---\na | b\n", " |  |  | \n---|---\na | b\n"},
        {"only a leading pipe", "|---|---\n|a|b\n", "|  |  |\n|---|---\n|a|b\n"},
        {"one cell", "|---|\n|a|\n", "|  |\n|---|\n|a|\n"},
        {"blank lines before the first row", "|---|---|\n\n| a | b |\n",
         "|  |  |\n|---|---|\n\n| a | b |\n"},
        {"ordinary table", "| h | i |\n|---|---|\n| a | b |\n", unchanged},
        {"header of empty cells", "|  |  |\n|---|---|\n| a | b |\n", unchanged},
        {"nothing below", "|---|---|\n", unchanged},
        {"text below without pipes", "|---|---|\nplain\n", unchanged},
        {"rule line, not a separator", "a\n---\nb | c\n", unchanged},
        {"fenced code", "```\n|---|---|\n| a | b |\n```\n", unchanged},
        {"indented code", "text\n\n    |---|---|\n    | a | b |\n", unchanged},
        {"no pipe at all", "just text\n---\n", unchanged},
        {"raw pre block", "<pre>\n|---|---|\n| a | b |\n</pre>\n", unchanged},
    };
    for (const PassCase &c : cases) {
        EXPECT_EQ(run(druvo_process_headerless_tables, c.text), c.expected) << c.name;
    }
}

TEST(RelaxedTables, MarksRowsWithoutASeparatorAsATable) {
    const std::vector<PassCase> cases = {
        {"no outer pipes", "a | b\nc | d\n", marker + "a | b\n---|---|\nc | d\n"},
        {"outer pipes", "| a | b |\n| c | d |\n| e | f |\n",
         marker + "| a | b |\n| --- | --- |\n| c | d |\n| e | f |\n"},
        {"two tables", "a | b\nc | d\n\nx | y | z\n1 | 2 | 3\n",
         marker + "a | b\n---|---|\nc | d\n\n" + marker + "x | y | z\n---|---|---|\n1 | 2 | 3\n"},
        {"after a paragraph line, before one without pipes", "Intro\na | b\nc | d\nOutro\n",
         "Intro\n" + marker + "a | b\n---|---|\nc | d\nOutro\n"},
        {"escaped pipe is no cell border", "a \\| b | c\nd | e\n",
         marker + "a \\| b | c\n---|---|\nd | e\n"},
        {"CRLF line ends", "a | b\r\nc | d\r\n", marker + "a | b\n---|---|\nc | d\r\n"},
        // A pipe inside a code span is no border: it is escaped so that the
        // table parser, which splits at every unescaped pipe, keeps the span.
        {"pipes in code spans", "a | `x|y` | ``p`|q``\n`r` | s | `t\\|u|v`\n",
         marker + "a | `x\\|y` | ``p`\\|q``\n---|---|---|\n`r` | s | `t\\|u\\|v`\n"},
        {"prose with code spans holding pipes", "Use `--format=<a|b|c>` or\n`FORMAT=<a|b|c>` to\n",
         unchanged},
        {"unclosed backtick", "` a | b\nc | d\n", marker + "` a | b\n---|---|\nc | d\n"},
        {"code span pipes change the cell count", "a | `b|c`\nd | e | f\n", unchanged},
        // A row with another cell count ends the rows before it unchanged
        // and starts rows of its own.
        {"cell count changes", "a | b\nc | d\ne | f | g\nh | i | j\n",
         "a | b\nc | d\n" + marker + "e | f | g\n---|---|---|\nh | i | j\n"},
        {"two rows then one of three cells", "a | b\nc | d\ne | f | g\n", unchanged},
        {"single row", "a | b\n", unchanged},
        {"rows split by a blank line", "a | b\n\nc | d\n", unchanged},
        {"ordinary table", "| a | b |\n|---|---|\n| c | d |\n| e | f |\n", unchanged},
        {"headerless table", "|---|---|\n| a | b |\n| c | d |\n", unchanged},
        {"grid table", "+---+---+\n| a | b |\n| c | d |\n+---+---+\n", unchanged},
        {"fenced code", "```\na | b\nc | d\n```\n", unchanged},
        {"fence with an info string inside a fence", "~~~\n~~~js\na | b\nc | d\n~~~\n",
         unchanged},
        {"indented code after a blank line", "Text\n\n    ls | wc -l\n    cat f | sort\n",
         unchanged},
        {"indented code after a heading", "# Shell\n    ls | wc -l\n    cat f | sort\n",
         unchanged},
        {"no pipe", "a\nb\n", unchanged},
        {"empty", "", unchanged},
        // Pipes inside an HTML tag or element, or a link's parentheses, are
        // no borders: they are escaped in a table, and prose holding them
        // is no row.
        {"pipes in tags, elements and links",
         "<b title=\"p|q\">a</b> | <code>x|y</code> | c\n[l](u|v) | <kbd>e|f</kbd> | g\n",
         marker +
             "<b title=\"p\\|q\">a</b> | <code>x\\|y</code> | c\n---|---|---|\n"
             "[l](u\\|v) | <kbd>e\\|f</kbd> | g\n"},
        // A row would cut an element or code span that runs on over lines.
        {"element over two rows", "a | <kbd>b\nc</kbd> | d\n", unchanged},
        {"code span over two rows", "a | `b\nc` | d\n", unchanged},
        {"element running over the line", "Some <code>x | y\nand w | z</code>\n", unchanged},
        // The region may open on a line without pipes, before the rows.
        {"code span from a line without pipes", "Some `code\na | b\nc` | d\n", unchanged},
        {"element from a line without pipes", "Some <kbd>x\na | b\nc | d</kbd>\n", unchanged},
        {"span closed before the rows", "Some `code\nends` here\na | b\nc | d\n",
         "Some `code\nends` here\n" + marker + "a | b\n---|---|\nc | d\n"},
        {"unclosed element", "Some <code>x | y\nc | d\n", unchanged},
        {"element closing on the line", "Some <code>x | y</code>\nand w | z\nc | d\n",
         "Some <code>x | y</code>\n" + marker + "and w | z\n---|---|\nc | d\n"},
        {"link parentheses", "See [a](x | y) and\nmore [b](p | q) here\n", unchanged},
        {"autolink", "<http://a.b/x|y> c\n<http://a.b/p|q> d\n", unchanged},
        // Raw HTML blocks are the author's HTML, copied as written.
        {"pre block", "<pre>\na | b\nc | d\n</pre>\n", unchanged},
        {"CDATA", "<![CDATA[ a | b\nc | d ]]>\n", unchanged},
        {"comment", "<!-- a | b\nc | d -->\n", unchanged},
        {"script", "<script>\nx = a | b\ny = c | d\n</script>\n", unchanged},
        {"block tag up to the blank line", "<div>\na | b\nc | d\n\ne | f\ng | h\n",
         "<div>\na | b\nc | d\n\n" + marker + "e | f\n---|---|\ng | h\n"},
        // Markdown inside HTML is Markdown.
        {"block asking for Markdown", "<div markdown=\"1\">\na | b\nc | d\n</div>\n",
         "<div markdown=\"1\">\n" + marker + "a | b\n---|---|\nc | d\n</div>\n"},
        {"after a raw block's closing line", "<pre>\nx\n</pre>\na | b\nc | d\n",
         "<pre>\nx\n</pre>\n" + marker + "a | b\n---|---|\nc | d\n"},
    };
    for (const PassCase &c : cases) {
        EXPECT_EQ(run(druvo_process_relaxed_tables, c.text), c.expected) << c.name;
        EXPECT_EQ(run(druvo_process_relaxed_tables_with_progress, c.text), c.expected) << c.name;
    }
    EXPECT_EQ(druvo_process_relaxed_tables(nullptr), nullptr);
    EXPECT_EQ(druvo_process_headerless_tables(nullptr), nullptr);
}

// Through the conversion the core turns the relaxed header back into a row
// and drops the empty header of a headerless table.
TEST(RelaxedTables, ConvertToTablesWithoutHeaderCells) {
    struct Case {
        const char *name;
        int mode;
        std::string markdown;
        std::vector<std::string> present;
    };
    const std::vector<Case> cases = {
        {"relaxed, outer pipes", DRUVO_MODE_UNIFIED, "| x | y |\n| 1 | 2 |\n| 3 | 4 |\n",
         {"<td>x</td>", "<td>1</td>", "<td>4</td>"}},
        {"relaxed, no outer pipes", DRUVO_MODE_KRAMDOWN, "x | y\n1 | 2\n",
         {"<td>x</td>", "<td>2</td>"}},
        {"headerless, with relaxed tables on", DRUVO_MODE_UNIFIED,
         "|:--|--:|\n| 1 | 2 |\n| 3 | 4 |\n", {"<td", ">1</td>", ">4</td>"}},
        {"headerless, no outer pipes", DRUVO_MODE_GFM, "---|---\n1 | 2\n",
         {"<td>1</td>", "<td>2</td>"}},
        {"relaxed, code spans with pipes", DRUVO_MODE_UNIFIED, "x | `a|b`\n1 | ``c`|d``\n",
         {"<td><code>a|b</code></td>", "<td><code>c`|d</code></td>"}},
    };
    for (const Case &c : cases) {
        const std::string html = druvo::testing::convert(c.markdown, c.mode);
        EXPECT_NE(html.find("<table>"), std::string::npos) << c.name << "\n" << html;
        EXPECT_EQ(html.find("<th>"), std::string::npos) << c.name << "\n" << html;
        EXPECT_EQ(html.find("<th "), std::string::npos) << c.name << "\n" << html;
        EXPECT_EQ(html.find("druvo-relaxed-table"), std::string::npos) << c.name << "\n" << html;
        EXPECT_EQ(html.find("<thead>"), std::string::npos) << c.name << "\n" << html;
        for (const std::string &part : c.present) {
            EXPECT_NE(html.find(part), std::string::npos) << c.name << ": " << part << "\n" << html;
        }
    }
}

TEST(RelaxedTables, LeavesTextThatIsNoTable) {
    using druvo::testing::convert;
    const std::string mixed = convert("a | b\nc | d\ne | f | g\n", DRUVO_MODE_UNIFIED);
    EXPECT_EQ(mixed.find("<table"), std::string::npos) << mixed;

    const std::string code =
        convert("Count them:\n\n    ls | wc -l\n    cat f | sort\n", DRUVO_MODE_UNIFIED);
    EXPECT_NE(code.find("<pre><code>ls | wc -l\ncat f | sort\n</code></pre>"), std::string::npos)
        << code;
    EXPECT_EQ(code.find("<table"), std::string::npos) << code;

    // Items, quotes and headings whose text holds a "|" are no rows.
    const std::string items = convert(
        "* `fn` {Function|Promise}\n* `err` {Error|null}\n\n> a | b\n> c | d\n",
        DRUVO_MODE_UNIFIED);
    EXPECT_EQ(items.find("<table"), std::string::npos) << items;
    EXPECT_EQ(items.find("---"), std::string::npos) << items;

    // Code spans holding pipes in prose stay one paragraph.
    EXPECT_EQ(convert("Use the\n`--benchmark_format=<console|json|csv>` flag (or set the\n"
                      "`BENCHMARK_FORMAT=<console|json|csv>` variable)\n",
                      DRUVO_MODE_UNIFIED),
              "<p>Use the\n<code>--benchmark_format=&lt;console|json|csv&gt;</code> flag (or set "
              "the\n<code>BENCHMARK_FORMAT=&lt;console|json|csv&gt;</code> variable)</p>\n");
}

// In every flavour that reads tables, the author's raw HTML and prose whose
// pipes sit in tags, elements or link parentheses come out as written.
TEST(RelaxedTables, RawHtmlAndPipesInsideInlineMarkupMakeNoTable) {
    const struct {
        const char *name;
        std::string markdown;
        std::string kept;  // verbatim in the output where raw HTML is rendered
    } cases[] = {
        {"pre", "<pre>\na | b\nc | d\n</pre>\n", "<pre>\na | b\nc | d\n</pre>"},
        {"pre, headerless", "<pre>\n|---|---|\n| a | b |\n</pre>\n",
         "<pre>\n|---|---|\n| a | b |\n</pre>"},
        {"CDATA", "<![CDATA[ a | b\nc | d ]]>\n", "<![CDATA[ a | b\nc | d ]]>"},
        {"code element", "Some <code>x | y\nand w | z</code>\n", "<code>x | y\nand w | z</code>"},
        {"unclosed code element", "Some <code>x | y\nc | d\n", "<code>x | y\nc | d"},
        {"link parentheses", "See [a](x | y) and\nmore [b](p | q) here\n",
         "See [a](x | y) and\nmore [b](p | q) here"},
    };
    const int modes[] = {DRUVO_MODE_UNIFIED,  DRUVO_MODE_QUARTO, DRUVO_MODE_KRAMDOWN,
                         DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_GFM, DRUVO_MODE_COMMONMARK};
    for (const auto &c : cases) {
        for (const int mode : modes) {
            const druvo_options options = druvo_options_for_mode(mode);
            const std::string html = druvo::testing::convert(c.markdown, options);
            const std::string where = std::string(c.name) + ", mode " + std::to_string(mode);
            EXPECT_EQ(html.find("<table"), std::string::npos) << where << "\n" << html;
            // Neither a separator nor an empty header row was written into it.
            EXPECT_EQ(html.find("\n---|---|\n"), std::string::npos) << where << "\n" << html;
            EXPECT_EQ(html.find("|  |"), std::string::npos) << where << "\n" << html;
            if (options.unsafe) {
                EXPECT_NE(html.find(c.kept), std::string::npos) << where << "\n" << html;
            }
        }
    }
}

// Where a separator row makes the table syntax the table parser's own, code
// spans do not protect pipes, as in the parser; the pass leaves such tables.
TEST(RelaxedTables, PipeTablesSplitCellsAsTheTableParserDoes) {
    using druvo::testing::convert;
    const std::string html =
        convert("| a | b |\n|---|---|\n| `x|y` | c |\n| `p\\|q` | r |\n", DRUVO_MODE_UNIFIED);
    for (const char *part : {"<td>`x</td>", "<td>y`</td>", "<td><code>p|q</code></td>"}) {
        EXPECT_NE(html.find(part), std::string::npos) << part << "\n" << html;
    }
}

}  // namespace
