// Inserted text: the tags the pass writes, and what they become through the
// whole conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// Gives the pass's result as text. The cases below show "<NULL>" wherever the pass finds no insert
// to rewrite, so a declined text can't be confused with a rewritten one.
std::string pass_output(const std::string &text) {
    return druvo::testing::pass_text(druvo_process_inserts(text.c_str()));
}

using druvo::testing::PassCase;

// The brace list decides the form of the tag. Once a list is read, even an empty one, the tag
// carries markdown="span" in front of the id, class and other attributes; without a list it is a
// bare <ins>. A list lacking its closing brace is not consumed and stays behind as text.
TEST(Inserts, BecomeInsTags) {
    const std::vector<PassCase> cases = {
        {"plain", "a ++new++ b", "a <ins>new</ins> b"},
        {"attributes", "++new++{.added}", "<ins markdown=\"span\" class=\"added\">new</ins>"},
        {"id and class", "++moved++{#m .x}", "<ins markdown=\"span\" id=\"m\" class=\"x\">moved</ins>"},
        {"blanks and a colon before the list", "++a++ \t{: .c} z",
         "<ins markdown=\"span\" class=\"c\">a</ins> z"},
        {"empty list", "++a++{}", "<ins markdown=\"span\">a</ins>"},
        {"values escaped", "++a++{title=\"x<y\"}", "<ins markdown=\"span\" title=\"x&lt;y\">a</ins>"},
        {"list without a closing brace", "++a++{.c", "<ins>a</ins>{.c"},
        // The first closer that hugs the text ends the insert.
        {"blank before a plus pair inside", "++a ++b++", "<ins>a ++b</ins>"},
        {"code span inside", "++a `++` b++", "<ins>a `++` b</ins>"},
        {"two on a line", "++a++ and ++b++", "<ins>a</ins> and <ins>b</ins>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

// Every row must come back untouched, since a false match would damage ordinary prose, code or
// markup. The closer has to be on the opener's line, and a run of three pluses is no marker at
// either end.
TEST(Inserts, LeavePlusesThatDoNotHugText) {
    const std::vector<PassCase> cases = {
        {"language name", "C++ and C++", "<NULL>"},
        // Pluses inside words neither open nor close.
        {"versions", "Requires C++11 and libstdc++ 6.", "<NULL>"},
        {"opener after a word", "x++a++ b", "<NULL>"},
        {"closer before a word", "a ++b++c", "<NULL>"},
        {"indented code", "    x ++z++\n", "<NULL>"},
        {"link destination", "[a](/q?x=++a++)", "<NULL>"},
        {"tag", "<a title=\"++a++\">", "<NULL>"},
        {"blanks inside", "a ++ b ++ c", "<NULL>"},
        {"critic markup", "{++added++}", "<NULL>"},
        {"third plus after the closer", "++a+++", "<NULL>"},
        {"third plus before the opener", "+++a++", "<NULL>"},
        {"closer on the next line", "++a\nb++", "<NULL>"},
        {"code span", "`++a++`", "<NULL>"},
        {"fence", "```\n++a++\n```\n", "<NULL>"},
        {"code span hiding the closer", "++a `b++`", "<NULL>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

// After the whole conversion the markdown="span" attribute is gone, while the text inside the
// insert has been parsed as inline Markdown.
TEST(Inserts, RenderInUnifiedMode) {
    const struct {
        const char *markdown;
        const char *html;
    } cases[] = {
        {"++moved++{#m .x}", "<p><ins id=\"m\" class=\"x\">moved</ins></p>\n"},
        {"++*new*++ text", "<p><ins><em>new</em></ins> text</p>\n"},
        {"C++ and C++", "<p>C++ and C++</p>\n"},
        {"Requires C++11 and libstdc++ 6.", "<p>Requires C++11 and libstdc++ 6.</p>\n"},
        {"text\n\n    x ++z++\n", "<p>text</p>\n<pre><code>x ++z++\n</code></pre>\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::testing::convert(c.markdown, DRUVO_MODE_UNIFIED), c.html) << c.markdown;
    }
}

// The input is 200000 openers of four bytes each. Searching the rest of the line again for each
// opener would visit about 80 billion bytes, so the pass has to remember that no closer follows.
TEST(Inserts, LinesOfUnclosedOpenersStayLinear) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "++a ";
    EXPECT_EQ(pass_output(text), "<NULL>");
    // The first opener takes the one closer at the end.
    text += "++z++";
    // Just the two ends are compared. The openers between them, including the one right before z,
    // stay as literal pluses because the first insert is already open.
    const std::string out = pass_output(text);
    EXPECT_EQ(out.substr(0, 10), "<ins>a ++a");
    EXPECT_EQ(out.substr(out.size() - 9), "++z</ins>");
}

}  // namespace
