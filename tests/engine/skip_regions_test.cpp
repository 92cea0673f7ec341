// The regions text passes copy unchanged.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/skip_regions.h"

namespace {

// Whether the first occurrence of `marker` lies in a fenced block.
bool fenced(std::string_view text, std::string_view marker) {
    druvo::FencedBlocks blocks(text);
    const size_t at = text.find(marker);
    EXPECT_NE(at, std::string_view::npos) << marker;
    return blocks.contains(at);
}

// Each line as content|ending, with lone CRs ending lines or not.
std::vector<std::string> lines_of(std::string_view text, bool lone_cr) {
    druvo::LineReader reader(text, lone_cr);
    druvo::Line line;
    std::vector<std::string> lines;
    while (reader.next(line)) {
        EXPECT_EQ(line.start + line.content.size() + line.ending.size(), reader.position());
        lines.push_back(std::string(line.content) + "|" + std::string(line.ending));
    }
    return lines;
}

TEST(LineReader, EndsLinesAtLineFeedsAndLoneCarriageReturns) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(lines_of("a\nb", true), (Lines{"a|\n", "b|"}));
    EXPECT_EQ(lines_of("a\r\nb\rc\n\nd\r", true),
              (Lines{"a|\r\n", "b|\r", "c|\n", "|\n", "d|\r"}));
    // A CR far after the first lines is still found in its own line.
    EXPECT_EQ(lines_of("a\nb\nc\rd", true), (Lines{"a|\n", "b|\n", "c|\r", "d|"}));
    EXPECT_EQ(lines_of("a\rb\r\nc", false), (Lines{"a\rb|\r\n", "c|"}));
}

TEST(FencedBlocks, FindsBlocksFromLineStartsAlone) {
    const std::string text =
        "before\n"
        "```js\nIN1 ``` not a close\n```\n"
        "between\n"
        "~~~~\nIN2\n~~~\n```\nstill IN3\n~~~~\n"
        "after `inline ``` code`\n"
        "  ```\nIN4\n   ```   \n"
        "````\nIN5 to the end\n```\n";
    EXPECT_FALSE(fenced(text, "before"));
    EXPECT_TRUE(fenced(text, "```js"));
    EXPECT_TRUE(fenced(text, "IN1"));
    EXPECT_FALSE(fenced(text, "between"));
    EXPECT_TRUE(fenced(text, "IN2"));
    EXPECT_TRUE(fenced(text, "still IN3"));  // a shorter run of the other kind closes nothing
    EXPECT_FALSE(fenced(text, "after"));
    EXPECT_TRUE(fenced(text, "IN4"));
    EXPECT_TRUE(fenced(text, "IN5 to the end"));      // unclosed: runs to the end
    EXPECT_FALSE(druvo::FencedBlocks("").contains(0));
}

TEST(OccursOutsideCode, PassesOverFencesAndCodeSpans) {
    const struct {
        const char *text;
        bool outside;
    } cases[] = {
        {"a ++b++ c", true},
        {"a `++b++` c", false},
        {"```\n++b++\n```\n", false},
        {"``a ` ++b`` and `c`", false},        // a double-backtick span holds a lone one
        {"`a` ++b++ `c`", true},                // between two spans
        {"`open ++b++", true},                  // an unclosed backtick is text
        {"`a\n\n++b++ c`", true},             // spans never cross a blank line
        {"```\na ` b\n```\nx ++y++ ` z", true},  // a fence's backtick pairs with nothing outside
        {"`++a` and `++b`", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::occurs_outside_code(c.text, "++"), c.outside) << c.text;
    }
}

// Views of nothing (an unset attribute, an empty node) hold no data pointer;
// searching them must find nothing rather than hand null to the C library.
TEST(FindText, FindsNeedlesAndNothingInEmptyOrShortViews) {
    const struct {
        std::string_view text;
        std::string_view needle;
        size_t from;
        size_t expected;
    } cases[] = {
        {"a <table> b", "<table", 0, 2},
        {"x", "x", 0, 0},
        {"abab", "ab", 1, 2},
        {{}, "data-remove", 0, std::string_view::npos},
        {{}, "x", 0, std::string_view::npos},
        {"ab", "abc", 0, std::string_view::npos},
        {"abc", "bc", 2, std::string_view::npos},
        {"abc", "bc", 9, std::string_view::npos},
        {"abc", "", 3, 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(druvo::find_text(c.text, c.needle, c.from), c.expected)
            << c.text << " / " << c.needle << " from " << c.from;
    }
    EXPECT_FALSE(druvo::contains(std::string_view(), "<dl>"));
}

TEST(ByteSet, FindsTheFirstMemberFromAnOffset) {
    constexpr druvo::ByteSet marks(":`\xC3");
    EXPECT_EQ(marks.find("a:b`c"), 1u);
    EXPECT_EQ(marks.find("a:b`c", 2), 3u);
    EXPECT_EQ(marks.find("caf\xC3\xA9", 0), 3u);  // bytes above 0x7F index the set too
    EXPECT_EQ(marks.find("abc"), std::string_view::npos);
    EXPECT_EQ(marks.find("a:", 5), std::string_view::npos);
    EXPECT_EQ(marks.find(std::string_view()), std::string_view::npos);
    EXPECT_FALSE(marks.has('\xA9'));
}

}  // namespace

namespace {

// Which tag names start an HTML block and how far it runs: the block-level
// names (any case) even inside a paragraph, to the next blank line; script,
// pre and style to the line of the first of their closing tags.
TEST(HtmlTagScanner, HtmlBlocksByTagName) {
    constexpr size_t npos = std::string_view::npos;
    const struct {
        const char *text;
        bool in_paragraph;
        size_t end;
    } cases[] = {
        {"<div>\na\n\nb", true, 8},
        {"<TD class=x>\n\nb", true, 13},
        {"</Section>\n\nb", true, 11},
        {"<hr/>\n", true, 6},
        {"<pre>\na\n\nb</STYLE> c\nd", true, 21},
        {"<Script>\n\n</script>", true, 19},
        {"<pre>\n</pre1>\n", true, 14},  // never closed: the rest of the text
        // Names the block list does not hold start a block only alone on a
        // line and outside a paragraph.
        {"<hgroup>\na\n\nb", true, npos},
        {"<hgroup>\na\n\nb", false, 11},
        {"<span>a\n", false, npos},
        {"<prefix>\n\nb", true, npos},
        {"<divx>\n\nb", true, npos},
    };
    for (const auto &c : cases) {
        druvo::HtmlTagScanner scanner(c.text);
        EXPECT_EQ(scanner.html_block_end(0, c.in_paragraph), c.end) << c.text;
    }
    for (const char *name : {"div", "DIV", "td", "Title", "html", "option"}) {
        EXPECT_TRUE(druvo::is_html_block_tag_name(name)) << name;
    }
    for (const char *name : {"pre", "script", "hgroup", "template", "span", "source", "", "divs"}) {
        EXPECT_FALSE(druvo::is_html_block_tag_name(name)) << name;
    }
}

}  // namespace
