#include "core/parser_limits.h"

#include <gtest/gtest.h>

#include <string>

#include "generated_text.h"

namespace {

using test_support::repeat;

std::string table(std::size_t columns, std::size_t rows) {
    std::string text = "|" + repeat(" h |", columns) + "\n|" + repeat("---|", columns) + "\n";
    for (std::size_t r = 0; r < rows; ++r) text += "|" + repeat(" c |", columns) + "\n";
    return text;
}

TEST(ParserLimits, LiberalTagsStayOnForOrdinaryMarkup) {
    EXPECT_TRUE(druvo::liberal_html_tags_affordable(""));
    EXPECT_TRUE(druvo::liberal_html_tags_affordable(repeat("<span class=\"x\">a</span> b < c\n", 50000)));
    // Many openers are fine when each finds a ">" soon.
    EXPECT_TRUE(druvo::liberal_html_tags_affordable(repeat("<a >", 200000)));
}

TEST(ParserLimits, LiberalTagsGoOffForOpenersWithoutEnd) {
    EXPECT_FALSE(druvo::liberal_html_tags_affordable(repeat("<a ", 100000)));
    // One ">" at the very end does not help: every "<" reads up to it.
    EXPECT_FALSE(druvo::liberal_html_tags_affordable(repeat("<<[a", 50000) + ">"));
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

}  // namespace
