#include "pipeline/parser_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated_text.h"

namespace {

using test_support::repeat;

std::string table(std::size_t columns, std::size_t rows) {
    std::string text = "|" + repeat(" h |", columns) + "\n|" + repeat("---|", columns) + "\n";
    for (std::size_t r = 0; r < rows; ++r) text += "|" + repeat(" c |", columns) + "\n";
    return text;
}

TEST(ParserLimits, TablesStayOnForOrdinaryTables) {
    EXPECT_TRUE(druvo::table_rows_affordable(table(12, 20000)));
    EXPECT_TRUE(druvo::table_rows_affordable(table(2000, 1)));
    EXPECT_TRUE(druvo::table_rows_affordable(repeat("a || b\n", 100000)));
}

TEST(ParserLimits, TablesGoOffForRowsOfThousandsOfCells) {
    EXPECT_FALSE(druvo::table_rows_affordable(table(16000, 1)));
    EXPECT_FALSE(druvo::table_rows_affordable(table(3000, 20)));
    // The last line counts without a line feed too.
    EXPECT_FALSE(druvo::table_rows_affordable(repeat("|", 20000)));
}

TEST(ParserLimits, TablesGoOffWhenAWideHeaderPadsShortRows) {
    const std::string wide_header = repeat("|a", 2000) + "|\n" + repeat("|-", 2000) + "|\n";
    // Every one-cell row becomes 2,000 cells: 6 million from 20 KB.
    EXPECT_FALSE(druvo::table_rows_affordable(wide_header + repeat("a\n", 3000)));
    EXPECT_FALSE(druvo::table_rows_affordable("intro\n\n" + wide_header + repeat("|\n", 3000)));
    // A blank line ends the table: what follows is no row.
    EXPECT_TRUE(druvo::table_rows_affordable(wide_header + "\n" + repeat("a\n", 3000)));
    // Without a delimiter row the wide line is no header.
    EXPECT_TRUE(druvo::table_rows_affordable(repeat("|a", 2000) + "|\n" + repeat("a\n", 3000)));
    // Sparse rows under a header of ordinary width are fine.
    EXPECT_TRUE(druvo::table_rows_affordable(table(20, 0) + repeat("| a |\n", 20000)));
}

TEST(ParserLimits, SmartQuotesStayOnUnlessClosersWalkFar) {
    struct Case {
        std::string text;
        bool affordable;
    };
    const std::vector<Case> cases = {
        {"", true},
        {repeat("\"Don't,\" she said. 'It's *fine*,' he wrote.\n", 20000), true},
        {repeat("'a' \"b\" ", 100000), true},
        {repeat("a' ", 100000), true},  // closers without any opener are dropped at once
        {repeat("'\"'\"'\"\n\n", 20000), true},  // paragraphs are matched apart
        {"- 'Hello\n" + repeat("- don't\n", 30000), true},  // and so are list items
        {"'Hello\n" + repeat("-don't\n", 30000), false},  // not items: one paragraph
        {repeat("'\"", 50000), false},
        {"'x " + repeat("a' ", 30000), false},  // one opener that every closer reaches
        {"\"x " + repeat("a\" ", 30000), false},
        {"'x " + repeat("*a' ", 30000), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(druvo::smart_quotes_affordable(c.text), c.affordable) << c.text.substr(0, 40);
    }
}

TEST(ParserLimits, ImageOpenersStayWhereLinksWalkLittle) {
    for (const std::string &text :
         {std::string(), repeat("![a](b.png) [c](d) ![e][f]\n", 50000), repeat("![[]()", 50),
          repeat("[[]()", 50000), repeat("![", 50000) + repeat("]", 50000),
          repeat("\\![[]()", 50000)}) {
        std::string escaped = text;
        EXPECT_FALSE(druvo::escape_costly_image_openers(escaped)) << text.substr(0, 40);
        EXPECT_EQ(escaped, text);
    }
}

TEST(ParserLimits, ImageOpenersBecomeTextWhereLinksWouldWalkOverThem) {
    const std::string ordinary = "\n\n![a](b.png) ![[]()\n";
    std::string text = repeat("![[]()", 50000) + ordinary;
    EXPECT_TRUE(druvo::escape_costly_image_openers(text));
    // Only the costly stretch changes.
    EXPECT_EQ(text, repeat("!\\[[]()", 50000) + ordinary);

    // Openers first and links after cost as much; escaped ones stay as they are.
    text = repeat("![a \\![", 20000) + repeat("[]()", 20000);
    EXPECT_TRUE(druvo::escape_costly_image_openers(text));
    EXPECT_EQ(text, repeat("!\\[a \\![", 20000) + repeat("[]()", 20000));
}

}  // namespace
