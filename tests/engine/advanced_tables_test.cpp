// The advanced-tables tree pass, read straight off the parsed tree: the
// markers it leaves on tables, rows, cells and caption paragraphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "html/node_attributes.h"
#include "druvo.h"

namespace {

// A parser with the table extension and an advanced-tables extension of its
// own; the tree, then the parser, then the extension are freed, in that order.
class ParsedTables {
public:
    // Makes an extension with the given flag and delegates, so a test that needs no further
    // settings gets parsing and cleanup from one call.
    ParsedTables(const std::string &markdown, bool colon_alignment, bool autolink = false)
        : ParsedTables(markdown, create_advanced_tables_extension(colon_alignment), autolink) {}

    // Takes ownership of the extension: the destructor frees it, so the caller must not. Parsing
    // is finished when the constructor returns, so any setting on the extension, such as its
    // source or emoji flag, has to be made before it is passed in.
    ParsedTables(const std::string &markdown, cmark_syntax_extension *extension, bool autolink)
        : extension_(extension) {
        // Has to come before the lookups by name below, since cmark finds only extensions that are
        // already registered.
        druvo_ensure_cmark_extensions();
        parser_ = cmark_parser_new(CMARK_OPT_DEFAULT);
        cmark_parser_attach_syntax_extension(parser_, cmark_find_syntax_extension("table"));
        if (autolink) {
            // cmark-gfm keeps a parser's extensions in the order they were attached, so autolink
            // stands ahead of the extension under test.
            cmark_parser_attach_syntax_extension(parser_, cmark_find_syntax_extension("autolink"));
        }
        // A constructor cannot use the ASSERT macros, which return from the function. The failure
        // is recorded here and the null checks let the rest run.
        EXPECT_NE(extension_, nullptr);
        if (extension_ != nullptr) cmark_parser_attach_syntax_extension(parser_, extension_);
        cmark_parser_feed(parser_, markdown.data(), markdown.size());
        // The finished tree belongs to this object, not to the parser, which is why the destructor
        // frees both.
        document_ = cmark_parser_finish(parser_);
    }
    ~ParsedTables() {
        // Nodes and the parser can both point at extensions, and freeing a node may call into the
        // one it belongs to, so the extension has to outlive them.
        cmark_node_free(document_);
        cmark_parser_free(parser_);
        if (extension_ != nullptr) {
            cmark_syntax_extension_free(cmark_get_default_mem_allocator(), extension_);
        }
    }
    ParsedTables(const ParsedTables &) = delete;
    ParsedTables &operator=(const ParsedTables &) = delete;

    // Counts from zero over the document's direct children, so a table nested in a quote or list
    // is not found. Gives null when there are too few tables.
    cmark_node *table(int which = 0) const {
        for (cmark_node *node = cmark_node_first_child(document_); node != nullptr;
             node = cmark_node_next(node)) {
            // The count drops only at a table, because && skips the decrement for other nodes. For
            // table(1), the first table compares 1 and leaves 0, and the second one matches.
            if (cmark_node_get_type(node) == CMARK_NODE_TABLE && which-- == 0) return node;
        }
        return nullptr;
    }

    std::string table_attributes() const { return std::string(druvo::node_attributes(table())); }

    // Each row as "cell | cell", a cell as its text with its attributes in
    // braces, the row's own attributes in front in brackets.
    std::vector<std::string> rows() const {
        std::vector<std::string> rows;
        cmark_node *found = table();
        // Without a table the list is empty, so a test expecting rows fails on the comparison.
        if (found == nullptr) return rows;
        for (cmark_node *row = cmark_node_first_child(found); row != nullptr;
             row = cmark_node_next(row)) {
            std::string line;
            if (!druvo::node_attributes(row).empty()) {
                line += "[" + std::string(druvo::node_attributes(row)) + "] ";
            }
            for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
                 cell = cmark_node_next(cell)) {
                // Every cell but the first gets a separator, even an empty one, so a row ending in
                // an empty cell prints as "x | " with nothing after it.
                if (cell != cmark_node_first_child(row)) line += " | ";
                line += text_of(cell);
                if (!druvo::node_attributes(cell).empty()) {
                    line += "{" + std::string(druvo::node_attributes(cell)) + "}";
                }
            }
            rows.push_back(line);
        }
        return rows;
    }

    // The attributes of each paragraph outside the tables, in order.
    std::vector<std::string> paragraph_attributes() const {
        std::vector<std::string> found;
        for (cmark_node *node = cmark_node_first_child(document_); node != nullptr;
             node = cmark_node_next(node)) {
            // An unmarked paragraph adds an empty string, so the list also tells how many
            // paragraphs there are. Those inside quotes or lists are not visited.
            if (cmark_node_get_type(node) == CMARK_NODE_PARAGRAPH) {
                found.emplace_back(druvo::node_attributes(node));
            }
        }
        return found;
    }

private:
    // Joins the literals of the cell's direct children, so text split over several nodes reads as
    // one. Links and emphasis have no literal of their own and what they hold is left out; code
    // gives its text without the backticks.
    static std::string text_of(cmark_node *cell) {
        std::string text;
        for (cmark_node *child = cmark_node_first_child(cell); child != nullptr;
             child = cmark_node_next(child)) {
            if (const char *literal = cmark_node_get_literal(child)) text += literal;
        }
        return text;
    }

    // Owned from construction on, even when the test created it; may be null if creation failed.
    cmark_syntax_extension *extension_;
    cmark_parser *parser_ = nullptr;
    cmark_node *document_ = nullptr;
};

// Merged and dropped cells stay in the tree with this marker, so the expected rows below still
// list them with their text.
const std::string removed = "data-remove=\"true\"";

// The expected rows start with the header, in the format rows() prints.
struct RowCase {
    const char *name;
    std::string markdown;
    std::vector<std::string> rows;
};

TEST(AdvancedTables, MergesFootersAndFillerRows) {
    const std::string head3 = "| a | b | c |\n|---|---|---|\n";
    // A span is one for the cell itself plus one for each marker merged into it: "p | << | <<"
    // gives p a colspan of 3, and two ^^ below 1 give it a rowspan of 3. A ^^ passes over removed
    // cells: below "1 | << | 3" it skips the << and extends b in the header. In a footer rule only
    // the cells of equals signs go, while x stays. Filler rows are marked cell by cell, and one
    // cell with content keeps the whole row.
    const std::vector<RowCase> cases = {
        {"column merge", head3 + "| x | << | y |\n",
         {"a | b | c", "x{colspan=\"2\"} | <<{" + removed + "} | y"}},
        {"two column merges", head3 + "| p | << | << |\n",
         {"a | b | c", "p{colspan=\"3\"} | <<{" + removed + "} | <<{" + removed + "}"}},
        {"first column keeps <<", head3 + "| << | x | y |\n", {"a | b | c", "<< | x | y"}},
        {"<< with other text stays", head3 + "| x | << no | y |\n",
         {"a | b | c", "x | << no | y"}},
        {"two row merges", head3 + "| 1 | 2 | 3 |\n| ^^ | x | y |\n| ^^ | z | w |\n",
         {"a | b | c", "1{rowspan=\"3\"} | 2 | 3", "^^{" + removed + "} | x | y",
          "^^{" + removed + "} | z | w"}},
        {"row merge below a column merge keeps both spans",
         head3 + "| 1 | << | 3 |\n| ^^ | x | y |\n",
         {"a | b | c", "1{colspan=\"2\" rowspan=\"2\"} | <<{" + removed + "} | 3",
          "^^{" + removed + "} | x | y"}},
        {"row merge reaches the last kept cell above", head3 + "| 1 | << | 3 |\n| x | ^^ | y |\n",
         {"a | b{rowspan=\"2\"} | c", "1{colspan=\"2\"} | <<{" + removed + "} | 3",
          "x | ^^{" + removed + "} | y"}},
        {"row merge under only a removed cell just goes",
         "| a | << | c |\n|---|---|---|\n| x | ^^ | y |\n",
         {"a{colspan=\"2\"} | <<{" + removed + "} | c", "x | ^^{" + removed + "} | y"}},
        {"^^ in the header stays", "| ^^ | b |\n|---|---|\n| 1 | 2 |\n", {"^^ | b", "1 | 2"}},
        {"footer rule and rows below",
         head3 + "| 1 | 2 | 3 |\n| === | ==== | x |\n| t | u | v |\n",
         {"a | b | c", "1 | 2 | 3",
          "[data-tfoot=\"true\"] ==={" + removed + "} | ===={" + removed + "} | x",
          "[data-tfoot=\"true\"] t | u | v"}},
        {"== is no footer rule", head3 + "| == | 2 | 3 |\n", {"a | b | c", "== | 2 | 3"}},
        {"empty and em-dash filler rows",
         head3 + "| 1 | 2 | 3 |\n|  |  |  |\n| \xE2\x80\x94 | | \xE2\x80\x94 |\n",
         {"a | b | c", "1 | 2 | 3", "{" + removed + "} | {" + removed + "} | {" + removed + "}",
          "\xE2\x80\x94{" + removed + "} | {" + removed + "} | \xE2\x80\x94{" + removed + "}"}},
        {"a dash with text is content", head3 + "| \xE2\x80\x94 | x | |\n",
         {"a | b | c", "\xE2\x80\x94 | x | "}},
    };
    for (const RowCase &c : cases) {
        ParsedTables parsed(c.markdown, false);
        // EXPECT lets the remaining cases run after a mismatch, and the name tells which one
        // failed.
        EXPECT_EQ(parsed.rows(), c.rows) << c.name;
    }
}

TEST(AdvancedTables, RowMergesStopAtTheFiftiethColumn) {
    std::string header = "|";
    std::string rule = "|";
    std::string first = "|";
    std::string second = "|";
    // Two columns more than the limit, so the cells at indexes 50 and 51 show what happens past
    // it.
    for (int column = 0; column < 52; ++column) {
        header += " h |";
        rule += "---|";
        first += " v" + std::to_string(column) + " |";
        second += " ^^ |";
    }
    ParsedTables parsed(header + "\n" + rule + "\n" + first + "\n" + second + "\n", false);
    cmark_node *row = cmark_node_last_child(parsed.table());
    int column = 0;
    for (cmark_node *cell = cmark_node_first_child(row); cell != nullptr;
         cell = cmark_node_next(cell), ++column) {
        // Indexes 0 to 49 are merged away; from 50 on a ^^ gets no attributes and stays ordinary
        // text.
        EXPECT_EQ(druvo::node_attributes(cell), column < 50 ? removed : "") << column;
    }
    // Without this count the test would pass on a missing table, as the loop would not run at all.
    EXPECT_EQ(column, 52);
}

// The paragraphs list has one entry for each top-level paragraph: {""} means one that was left
// alone, {} means the document has none.
struct CaptionCase {
    const char *name;
    std::string markdown;
    std::string table_attributes;
    std::vector<std::string> paragraphs;
};

TEST(AdvancedTables, Captions) {
    // A caption after the table needs the blank line its cases add, since a line directly below
    // would be read as another row.
    const std::string table = "| a | b |\n|---|---|\n| 1 | 2 |\n";
    // The caption is looked for above, then below, then in the last row, and the first found wins.
    // Attributes still add up: with ": Totals" above and "[Other] {.x}" below, the caption is
    // Totals, the class is x, and both paragraphs are removed. Quotes in a caption or value become
    // &quot;, so a value cannot end its attribute early, and a lone & becomes &amp;, but text that
    // already reads as a reference, such as &copy;, is not escaped twice.
    const std::vector<CaptionCase> cases = {
        {"before, with attributes", "[Monthly costs] {#costs .wide}\n" + table,
         "data-caption=\"Monthly costs\" id=\"costs\" class=\"wide\"", {removed}},
        {"after", table + "\n[Sales figures] {#sales .wide .big lang=en}\n",
         "data-caption=\"Sales figures\" id=\"sales\" class=\"wide big\" lang=\"en\"", {removed}},
        {"after, colon form", table + "\n: Totals {:.sum}\n",
         "data-caption=\"Totals\" class=\"sum\"", {removed}},
        {"before, colon form", ": Totals\n" + table, "data-caption=\"Totals\"", {removed}},
        {"empty caption with attributes", ": {#only}\n" + table, "data-caption=\"\" id=\"only\"",
         {removed}},
        {"colon without caption or attributes", ":\n" + table, "", {""}},
        {"caption row", "| a | b |\n|---|---|\n| 1 | 2 |\n| [Row caption] | [x] |\n",
         "data-caption=\"Row caption\"", {}},
        {"first wins: above, then below", ": Totals\n" + table + "\n[Other] {.x}\n",
         "data-caption=\"Totals\" class=\"x\"", {removed, removed}},
        {"first wins: below, then row",
         "| a |\n|---|\n| [Row] |\n\n[Below]\n", "data-caption=\"Below\"", {removed}},
        {"plain paragraphs stay", "Some text\n" + table + "\nMore text\n", "", {"", ""}},
        {"hostile caption and value",
         "[Say \"hi\" & go] {#t data-k='a\" onclick=\"b'}\n" + table,
         "data-caption=\"Say &quot;hi&quot; &amp; go\" id=\"t\" "
         "data-k=\"a&quot; onclick=&quot;b\"",
         {removed}},
        {"an escaped reference stays one", "[A \\&copy; \\<b\\>] {.x}\n" + table,
         "data-caption=\"A &copy; &lt;b&gt;\" class=\"x\"", {removed}},
        // Brackets with more words after them are the paragraph's own.
        {"words after the brackets", "[WIP] Numbers below are estimates.\n\n" + table, "", {""}},
        {"markup after the brackets", table + "\n[WIP] **draft**\n", "", {""}},
        {"a second line", "[!NOTE]\nUseful info.\n\n" + table, "", {""}},
        {"an alert marker", "[!NOTE]\n\n" + table, "", {""}},
        {"empty brackets", "[]\n\n" + table, "", {""}},
        {"markup inside the brackets", "[Sales *2024*]\n\n" + table,
         "data-caption=\"Sales 2024\"", {removed}},
    };
    for (const CaptionCase &c : cases) {
        ParsedTables parsed(c.markdown, false);
        EXPECT_EQ(parsed.table_attributes(), c.table_attributes) << c.name;
        // Checked together with the table, so that a caption is neither shown twice nor lost: a
        // paragraph is marked exactly when the table took something from it.
        EXPECT_EQ(parsed.paragraph_attributes(), c.paragraphs) << c.name;
    }
}

TEST(AdvancedTables, CaptionRowIsRemoved) {
    ParsedTables parsed("| a |\n|---|\n| 1 |\n| [Caption] |\n", false);
    // The marker is on the row itself, not on its cell, and the brackets stay in the cell's text.
    EXPECT_EQ(parsed.rows(),
              (std::vector<std::string>{"a", "1", "[" + removed + "] [Caption]"}));
}

TEST(AdvancedTables, AParagraphCaptionsOnlyOneTable) {
    // The paragraph is below the first table and above the second, so both could claim it. The
    // first table takes it and the second is left without a caption.
    ParsedTables parsed("| a |\n|---|\n| 1 |\n\n[Shared]\n\n| b |\n|---|\n| 2 |\n", false);
    EXPECT_EQ(druvo::node_attributes(parsed.table(0)), "data-caption=\"Shared\"");
    EXPECT_EQ(druvo::node_attributes(parsed.table(1)), "");
}

TEST(AdvancedTables, ColonAlignmentFollowsTheFlag) {
    // The delimiter row sets no alignment, so any style comes from the cells. A lone colon counts
    // as centered and leaves the cell empty, while the colon inside a:b is plain text.
    const std::string markdown = "| :x: | :lft | rgt: |\n|---|---|---|\n| :42: | : | a:b |\n";
    ParsedTables off(markdown, false);
    EXPECT_EQ(off.rows(), (std::vector<std::string>{":x: | :lft | rgt:", ":42: | : | a:b"}));

    // The autolink extension splits text at colons; the pass reads the
    // cell's text whole all the same.
    for (bool autolink : {false, true}) {
        ParsedTables on(markdown, true, autolink);
        EXPECT_EQ(on.rows(), (std::vector<std::string>{
                                 "x{style=\"text-align: center\"} | lft{style=\"text-align: "
                                 "left\"} | rgt{style=\"text-align: right\"}",
                                 "42{style=\"text-align: center\"} | {style=\"text-align: "
                                 "center\"} | a:b"}))
            << autolink;
    }
}

TEST(AdvancedTables, ColonsInLinksCodeAndEmphasisAreText) {
    // Each cell's text starts or ends with a colon, but within a link, code or emphasis. Only
    // attributes are compared, as rows() would not show the text inside the link and the emphasis.
    ParsedTables parsed("| a | b | c |\n|---|---|---|\n| [r:](x) | `c:` | *:m:* |\n", true);
    for (cmark_node *cell = cmark_node_first_child(cmark_node_last_child(parsed.table()));
         cell != nullptr; cell = cmark_node_next(cell)) {
        EXPECT_EQ(druvo::node_attributes(cell), "");
    }
}

TEST(AdvancedTables, WithTheSourceEscapedColonsAreText) {
    // The parser drops the backslashes, so the tree alone cannot tell an escaped colon from a
    // plain one. In the second body row the backslash is itself escaped, which leaves the colon
    // free to align the cell right. The last row is indented, so its cells do not start where
    // those of the other rows do.
    const std::string markdown =
        "| a | b |\n|---|---|\n| Name\\: | \\:x |\n| a\\\\: | :y: |\n  | :i | j: |\n";
    cmark_syntax_extension *extension = create_advanced_tables_extension(true);
    // Set before ParsedTables is built, because its constructor already parses. The text is the
    // same string that is parsed.
    druvo::set_advanced_tables_source(extension, markdown);
    ParsedTables parsed(markdown, extension, false);
    EXPECT_EQ(parsed.rows(), (std::vector<std::string>{
                                 "a | b", "Name: | :x",
                                 "a\\{style=\"text-align: right\"} | y{style=\"text-align: center\"}",
                                 "i{style=\"text-align: left\"} | j{style=\"text-align: right\"}"}));
}

// Where shortcodes become emoji, a known name keeps its colons, one letter
// long or longer; other names, and every name without emoji, are aligned.
TEST(AdvancedTables, EmojiShortcodesAreNoAlignment) {
    // Covers a known one-letter name, a known name after other text, and an unknown name. Without
    // emoji, "ok :+1:" has a colon only at its end, so it loses that one and is aligned right.
    const std::string markdown = "| a | b | c |\n|---|---|---|\n| :x: | ok :+1: | :qq: |\n";
    for (const bool emoji : {false, true}) {
        cmark_syntax_extension *extension = create_advanced_tables_extension(true);
        druvo::set_advanced_tables_emoji(extension, emoji);
        ParsedTables parsed(markdown, extension, false);
        EXPECT_EQ(parsed.rows().back(),
                  emoji ? ":x: | ok :+1: | qq{style=\"text-align: center\"}"
                        : "x{style=\"text-align: center\"} | ok :+1{style=\"text-align: right\"} | "
                          "qq{style=\"text-align: center\"}")
            << emoji;
    }
}

TEST(AdvancedTables, AlignedCellsStillMerge) {
    // The colons are gone from x and its style is set when the merge adds the colspan, so both end
    // up in one attribute string, style first.
    ParsedTables parsed("| a | b |\n|---|---|\n| :x: | << |\n", true);
    EXPECT_EQ(parsed.rows(), (std::vector<std::string>{
                                 "a | b", "x{style=\"text-align: center\" colspan=\"2\"} | <<{" +
                                              removed + "}"}));
}

TEST(AdvancedTables, EachExtensionKeepsItsOwnFlag) {
    // Each ParsedTables below frees the extension it is given, so neither pointer may be used
    // after the inner block.
    cmark_syntax_extension *aligning = create_advanced_tables_extension(true);
    cmark_syntax_extension *plain = create_advanced_tables_extension(false);
    const std::string markdown = "| n |\n|---|\n| :42: |\n";
    {
        ParsedTables first(markdown, aligning, false);
        ParsedTables second(markdown, plain, false);
        // All three are alive at once, and the plain one is parsed between two aligning ones, so a
        // flag shared between extensions would show up in at least one result.
        ParsedTables again(markdown, create_advanced_tables_extension(true), false);
        EXPECT_EQ(first.rows().back(), "42{style=\"text-align: center\"}");
        EXPECT_EQ(second.rows().back(), ":42:");
        EXPECT_EQ(again.rows().back(), "42{style=\"text-align: center\"}");
    }
}

TEST(AdvancedTables, DocumentsWithoutTablesAreLeftAlone) {
    // Both caption forms are present but there is no table to take them, so they stay unmarked.
    // The quote's paragraph is nested and does not appear in the list, which leaves two entries.
    ParsedTables parsed("[Caption] {#x}\n\n: not a caption\n\n> quote\n", true);
    EXPECT_EQ(parsed.table(), nullptr);
    EXPECT_EQ(parsed.paragraph_attributes(), (std::vector<std::string>{"", ""}));
}

}  // namespace
