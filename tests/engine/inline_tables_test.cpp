// Tables given as data: the text the pass writes, and the tables they give
// through the whole conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// A null result shows as "<NULL>", which tells a text the pass kept from one it rewrote to the
// same characters.
std::string pass_output(const std::string &text) {
    return druvo::testing::pass_text(druvo_process_inline_tables(text.c_str()));
}

using druvo::testing::PassCase;

const std::string table = "| a | b |\n| --- | --- |\n| 1 | 2 |\n";

TEST(InlineTables, DataBlocksBecomePipeTables) {
    // Fenced data ends at the closing fence, marker data at a blank line or the end of the text.
    // Comma and tab data give the same rows, and CRLF input comes out with plain line feeds. A
    // blank line is added where a neighbour would touch the table; one that is there already, as
    // before "after", is not doubled.
    const std::vector<PassCase> cases = {
        {"comma fence", "```table\na,b\n1,2\n```\n", table},
        {"info word in any case, blanks around", "``` TABLE \na,b\n1,2\n```\n", table},
        {"tab fence", "```table\na\tb\n1\t2\n```\n", table},
        {"marker with tabs", "<!--TABLE-->\na\tb\n1\t2\n\nafter\n", table + "\nafter\n"},
        {"marker with trailing blanks and CRLF", "<!--TABLE--> \r\na,b\r\n1,2\r\n", table},
        {"marker data up to the end without a line break", "<!--TABLE-->\na,b\n1,2", table},
        // A table must not join the paragraph above or take the line below.
        {"set apart from its neighbours", "intro\n```table\na,b\n1,2\n```\nnext\n",
         "intro\n\n" + table + "\nnext\n"},
        {"marker after a paragraph line", "intro\n<!--TABLE-->\na,b\n1,2\n",
         "intro\n\n" + table},
        {"two blocks", "```table\na,b\n1,2\n```\n\n<!--TABLE-->\na,b\n1,2\n",
         table + "\n" + table},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(InlineTables, QuotedFieldsAreReadAsCsvReadsThem) {
    // A pipe table row takes one line and splits at pipes, so a line feed inside a field becomes a
    // br tag and a pipe gets a backslash. The unclosed quote takes in the comma and the final line
    // feed, which leaves one field, and an empty cell then fills the row up to the header's two
    // columns.
    const std::vector<PassCase> cases = {
        {"a comma inside quotes", "```table\nName,Age\n\"Smith, J\",45\n```\n",
         "| Name | Age |\n| --- | --- |\n| Smith, J | 45 |\n"},
        {"a doubled quote, blanks before the quote",
         "```table\na,b\n\"Say \"\"hi\"\"\", \"x\"\n```\n",
         "| a | b |\n| --- | --- |\n| Say \"hi\" | x |\n"},
        {"a line feed inside quotes, a pipe, an empty last field",
         "<!--TABLE-->\na,b,c\n\"one\ntwo\",\"p|q\",\n",
         "| a | b | c |\n| --- | --- | --- |\n| one<br>two | p\\|q |  |\n"},
        {"an unclosed quote runs to the end", "```table\na,b\n\"x,y\n```\n",
         "| a | b |\n| --- | --- |\n| x,y<br> |  |\n"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(InlineTables, OtherBlocksStay) {
    // The outer fence of four backticks is not closed by three, so the table fence inside it is
    // plain content. The info word must match whole, which rules out "tables", and the marker
    // needs its data on the very next line.
    const std::vector<PassCase> cases = {
        {"no separator in the data", "```table\njust words\n```\n", "<NULL>"},
        {"unclosed fence", "```table\na,b\n", "<NULL>"},
        {"other info word", "```tables\na,b\n```\n", "<NULL>"},
        {"inside another fence", "````markdown\n```table\na,b\n```\n````\n", "<NULL>"},
        {"marker inside a fence", "```\n<!--TABLE-->\na,b\n```\n", "<NULL>"},
        {"marker followed by a blank line", "<!--TABLE-->\n\na,b\n", "<NULL>"},
        {"marker not alone on its line", "<!--TABLE--> x\na,b\n", "<NULL>"},
        {"no trigger", "a,b\n1,2\n", "<NULL>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(InlineTables, RenderAsTablesInUnifiedMode) {
    for (const std::string markdown :
         {"<!--TABLE-->\nName\tAge\nAda\t36\n", "```table\nName,Age\nAda,36\n```\n"}) {
        // The marker text is split at tabs and the fence at commas, yet the same header and cells
        // must come out of both.
        const std::string html = druvo::testing::convert(markdown, DRUVO_MODE_UNIFIED);
        EXPECT_NE(html.find("<th>Name</th>\n<th>Age</th>"), std::string::npos) << html;
        EXPECT_NE(html.find("<td>Ada</td>\n<td>36</td>"), std::string::npos) << html;
    }
}

}  // namespace
