// Hostile documents: deep nesting, long delimiter runs, huge lines, wide and
// tall tables, thousands of headings and references, constructs left open.
// A previewer converts whatever file it is handed, so each of these must come
// back complete and with its structure intact. Inputs are generated here and
// sized so that the file stays quick, also under the sanitizers.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine_test_support.h"
#include "generated_text.h"

namespace {

using druvo::testing::convert;
using test_support::count;
using test_support::repeat;

// Lines made by `line(i)` for i in [0, count).
std::string lines(size_t count, const std::function<std::string(size_t)> &line) {
    std::string out;
    // Nothing is put between the pieces, so `line` has to supply its own line feeds. It may return
    // several lines for one index, and a count of 0 gives an empty string.
    for (size_t i = 0; i < count; ++i) out += line(i);
    return out;
}

// Start tags of an element ("<li>" and "<li ...>", never "<link").
size_t opened(std::string_view html, std::string_view tag) {
    // The character after the name is part of the match, so "p" finds "<p>" and "<p class=...>"
    // but not "<pre>". A tag name followed by a line feed or a slash would not be counted.
    const std::string name = "<" + std::string(tag);
    return count(html, name + ">") + count(html, name + " ");
}

size_t closed(std::string_view html, std::string_view tag) {
    return count(html, "</" + std::string(tag) + ">");
}

// The values of every `attribute="..."` in the order they appear.
std::vector<std::string> attribute_values(std::string_view html, std::string_view prefix) {
    std::vector<std::string> values;
    // The prefix has to end with the opening quote: `<h2 id="` on `<h2 id="heading-0">` gives
    // "heading-0". The search goes on from the start of the value just read, so it moves forward
    // by at least the prefix each time. A value without a closing quote would run to the end of
    // the text.
    for (size_t at = html.find(prefix); at != std::string_view::npos; at = html.find(prefix, at)) {
        at += prefix.size();
        values.emplace_back(html.substr(at, html.find('"', at) - at));
    }
    return values;
}

using druvo::testing::mode_name;

// Tables, strikethrough and bare addresses are no part of CommonMark, so cases about them use the
// shorter lists below. A case names only those flavours whose output meets the same expectations;
// where flavours differ, the same input appears in two cases.
const std::vector<int> kAllThree = {DRUVO_MODE_COMMONMARK, DRUVO_MODE_GFM, DRUVO_MODE_UNIFIED};
const std::vector<int> kGfmAndUnified = {DRUVO_MODE_GFM, DRUVO_MODE_UNIFIED};
const std::vector<int> kUnified = {DRUVO_MODE_UNIFIED};
const std::vector<int> kGfm = {DRUVO_MODE_GFM};

// How often a piece of text occurs in the output.
struct Occurrences {
    // Matched against the HTML, not the Markdown, so special characters are written escaped: a
    // "<b>" that stays text is looked for as "&lt;b&gt;". Attribute values are searched too.
    std::string needle;
    size_t times;
};

// One generated document, the flavours it is converted in, and what the
// output must show in every one of them.
struct Case {
    std::string name;
    // A function instead of a string, because the cases are built and copied when the tests are
    // registered. Inputs of up to megabytes then exist only while their own test runs.
    std::function<std::string()> markdown;  // made when the test runs
    std::vector<int> modes;
    std::vector<Occurrences> occurrences;    // of text
    // Left empty, it switches the check off, as for documents that end in a link or whose last
    // lines are meant to be dropped.
    std::string tail;                        // the document's last words, still there
    // Compares totals, not nesting, and an element that is absent passes with 0 on both sides. A
    // case that needs the element to be there also gives its number in `occurrences` or
    // `elements`.
    std::vector<std::string> balanced;       // elements opened as often as closed
    // Finds tags with and without attributes, unlike a needle such as "<p>". The default lets the
    // shorter initializers below leave it out.
    std::vector<Occurrences> elements = {};  // start tags by element name
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// `Case`. Without it a failure would print the bytes of the struct instead of a name.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

// The single test of this fixture runs once for each case of every suite instantiated below. A new
// group of inputs needs a function returning cases and an instantiation, but no new test body.
class HostileInput : public ::testing::TestWithParam<Case> {};

TEST_P(HostileInput, ConvertsCompletelyWithItsStructure) {
    const Case &c = GetParam();
    // Generated once and shared by the flavours, so each of them converts the very same text.
    const std::string markdown = c.markdown();
    for (int mode : c.modes) {
        SCOPED_TRACE(mode_name(mode));
        const std::string html = convert(markdown, mode);
        // Stops the whole test, the remaining flavours included, since counts taken from a failed
        // conversion would only add noise. The checks after it use EXPECT, so one run reports
        // everything that differs.
        ASSERT_NE(html, "<NULL>");
        for (const Occurrences &o : c.occurrences) {
            // The number is exact: a piece that was lost fails, and so does one that came out
            // twice.
            EXPECT_EQ(count(html, o.needle), o.times) << "occurrences of " << o.needle;
        }
        if (!c.tail.empty()) {
            EXPECT_NE(html.find(c.tail), std::string::npos) << "lost: " << c.tail;
        }
        for (const std::string &tag : c.balanced) {
            EXPECT_EQ(opened(html, tag), closed(html, tag)) << "<" << tag << "> unbalanced";
        }
        for (const Occurrences &e : c.elements) {
            EXPECT_EQ(opened(html, e.needle), e.times) << "<" << e.needle << "> elements";
        }
    }
}

// GoogleTest accepts only letters, digits and underscores here, and a name may occur just once
// within a suite. Case names are therefore single words without spaces or dashes.
std::string case_name(const ::testing::TestParamInfo<Case> &info) { return info.param.name; }

// ---- Deep nesting ----------------------------------------------------------------------

std::vector<Case> nesting_cases() {
    // As compile-time constants these can be used in the lambdas below without being captured.
    // That matters because the lambdas run long after this function has returned.
    constexpr size_t kDepth = 10000;
    constexpr size_t kRun = 50000;
    return {
        {"OpenBrackets", [] { return repeat("[", kRun) + "a ENDMARK\n"; }, kAllThree,
         {{"[", kRun}}, "a ENDMARK", {}},
        {"BracketsClosedInOrder",
         [] { return repeat("[", kDepth) + "a" + repeat("]", kDepth) + "\n"; }, kAllThree,
         {{"[", kDepth}, {"]", kDepth}, {"<a ", 0}}, "", {}},
        {"Parentheses", [] { return repeat("(", kRun) + "a" + repeat(")", kRun) + "\n"; },
         kAllThree, {{"(", kRun}, {")", kRun}}, "", {}},
        {"LinkOpeners", [] { return repeat("[a](", kDepth) + "ENDMARK\n"; }, kAllThree,
         {{"[a](", kDepth}, {"<a ", 0}}, "ENDMARK", {}},
        // Links cannot hold links: only the innermost one is made.
        {"NestedLinkTexts",
         [] { return repeat("[", kDepth) + "a" + repeat("](u)", kDepth) + "\n"; }, kAllThree,
         {{"<a href=\"u\">a</a>", 1}, {"](u)", kDepth - 1}, {"[", kDepth - 1}}, "", {"a"}},
        {"ImageOpeners", [] { return repeat("![", kRun) + "ENDMARK\n"; }, kAllThree,
         {{"![", kRun}}, "ENDMARK", {}},
        {"BlockQuotes", [] { return repeat("> ", kDepth) + "ENDMARK\n"; }, kAllThree,
         {{"<blockquote>", kDepth}}, "ENDMARK", {"blockquote", "p"}},
        {"ListItemsOnOneLine", [] { return repeat("- ", kDepth) + "ENDMARK\n"; }, kAllThree,
         {{"<ul>", kDepth}, {"<li>", kDepth}}, "ENDMARK", {"ul", "li"}},
        {"QuotedListsOnOneLine", [] { return repeat("> 1. ", kDepth / 2) + "ENDMARK\n"; },
         kAllThree, {{"<blockquote>", kDepth / 2}, {"<ol>", kDepth / 2}}, "ENDMARK",
         {"blockquote", "ol", "li"}},
        // Each item one level deeper than the one before, a line each.
        {"IndentedBulletItems",
         [] {
             return lines(500, [](size_t i) {
                 // The text of a "- " item starts two columns in, so line i is indented exactly to
                 // the text of item i - 1 and becomes its child. The last line has 998 spaces
                 // before its dash, and the whole input about 250,000.
                 return std::string(2 * i, ' ') + "- item " + std::to_string(i) + "\n";
             });
         },
         kAllThree, {{"<ul>", 500}, {"<li>", 500}}, "item 499", {"ul", "li"}},
        {"IndentedOrderedItems",
         [] {
             return lines(300, [](size_t i) {
                 // The marker "1. " is three columns wide, so each level needs three spaces more,
                 // not two. With only two, the item would not reach the text of the one above and
                 // would not nest in it.
                 return std::string(3 * i, ' ') + "1. item " + std::to_string(i) + "\n";
             });
         },
         kAllThree, {{"<ol>", 300}, {"<li>", 300}}, "item 299", {"ol", "li"}},
        {"QuoteDepthRisingLineByLine",
         [] {
             return lines(400, [](size_t i) {
                 // Line i has i + 1 markers: the first i continue quotes that are already open and
                 // the last one opens a new quote. That makes 400 quotes in all, where opening
                 // them afresh for each line would give 80,200.
                 return repeat("> ", i + 1) + "p" + std::to_string(i) + "\n" +
                        repeat("> ", i + 1) + "\n";
             });
         },
         kAllThree, {{"<blockquote>", 400}, {"<p>", 400}}, "p399", {"blockquote", "p"}},
    };
}

// The parts join into names such as
// DeepNesting/HostileInput.ConvertsCompletelyWithItsStructure/OpenBrackets, which is what a test
// filter has to match.
INSTANTIATE_TEST_SUITE_P(DeepNesting, HostileInput, ::testing::ValuesIn(nesting_cases()),
                         case_name);

// ---- Emphasis and code-span delimiter runs -----------------------------------------------

std::vector<Case> emphasis_cases() {
    // Has to stay even, as several expectations halve it. A fence of 20,000 stars is 10,000 strong
    // spans; one star more on each side adds a single em. The backtick case uses 20,001 marks,
    // which make 10,000 code spans and leave one over.
    constexpr size_t kRun = 20000;
    return {
        // Openers without closers stay as text, every star of them.
        {"StarOpenersWithoutClosers", [] { return repeat("*a **b ", kRun) + "ENDMARK\n"; },
         kAllThree, {{"*", 3 * kRun}, {"<em>", 0}}, "ENDMARK", {"em", "strong"}},
        {"UnderscoreRun", [] { return repeat("_", 2 * kRun) + "a ENDMARK\n"; }, kAllThree,
         {{"_", 2 * kRun}}, "a ENDMARK", {}},
        {"UnderscoreWords", [] { return repeat("_a ", kRun) + "ENDMARK\n"; }, kAllThree,
         {{"_", kRun}}, "ENDMARK", {"em"}},
        {"TripleStarOpeners", [] { return repeat("***a ", kRun) + "ENDMARK\n"; }, kAllThree,
         {{"*", 3 * kRun}}, "ENDMARK", {"em", "strong"}},
        // A run of 2n stars on each side is n strong spans, one inside the other.
        {"StarFence", [] { return repeat("*", kRun) + "a" + repeat("*", kRun) + "\n"; },
         kAllThree, {{"<strong>", kRun / 2}, {"<em>", 0}, {"*", 0}}, "a</strong>",
         {"strong"}},
        {"OddStarFence",
         [] { return repeat("*", kRun + 1) + "a" + repeat("*", kRun + 1) + "\n"; }, kAllThree,
         {{"<strong>", kRun / 2}, {"<em>", 1}, {"*", 0}}, "", {"strong", "em"}},
        {"MismatchedRuns",
         [] { return repeat("*", kRun) + "a" + repeat("_", kRun) + " ENDMARK\n"; }, kAllThree,
         {{"*", kRun}, {"_", kRun}}, "ENDMARK", {}},
        {"StrikethroughOpeners", [] { return repeat("~~a ", kRun) + "ENDMARK\n"; },
         kGfmAndUnified, {{"~~", kRun}, {"<del>", 0}}, "ENDMARK", {"del"}},
        // Single backticks pair up left to right; the last one has no partner.
        {"BacktickRun", [] { return repeat("`a ", kRun + 1) + "ENDMARK\n"; }, kAllThree,
         {{"<code>", kRun / 2}, {"`", 1}}, "ENDMARK", {"code"}},
        {"EmphasisOnOneLongLine", [] { return repeat("*a* _b_ `c` ", 8000) + "ENDMARK\n"; },
         kAllThree, {{"<em>", 16000}, {"<code>", 8000}}, "ENDMARK", {"em", "code"}},
    };
}

INSTANTIATE_TEST_SUITE_P(EmphasisRuns, HostileInput, ::testing::ValuesIn(emphasis_cases()),
                         case_name);

// ---- Very long lines ------------------------------------------------------------------

std::vector<Case> long_line_cases() {
    // 250,000 times the 12 characters of "lorem ipsum ". The first case ends without a line feed,
    // so its tail "ENDMARK</p>" also shows that the last, unfinished line was read.
    constexpr size_t kWords = 250000;  // three megabytes
    return {
        {"MegabytesWithoutNewline", [] { return repeat("lorem ipsum ", kWords) + "ENDMARK"; },
         kGfmAndUnified, {{"lorem ipsum", kWords}, {"<p>", 1}}, "ENDMARK</p>", {"p"}},
        {"LongLineOfAutolinks",
         [] { return repeat("<https://a.example/b> ", 20000) + "ENDMARK\n"; }, kGfmAndUnified,
         {{"<a href=\"https://a.example/b\">", 20000}}, "ENDMARK", {"a"}},
        {"LongTableCell",
         [] { return "| a |\n|---|\n| " + repeat("cell text ", 100000) + "ENDMARK |\n"; },
         kGfmAndUnified, {{"cell text", 100000}}, "ENDMARK</td>", {"td"}, {{"td", 1}}},
        {"LongHeading", [] { return "## " + repeat("word ", 100000) + "ENDMARK\n"; }, kAllThree,
         {{"word ", 100000}}, "ENDMARK</h2>", {"h2"}, {{"h2", 1}}},
    };
}

INSTANTIATE_TEST_SUITE_P(LongLines, HostileInput, ::testing::ValuesIn(long_line_cases()),
                         case_name);

// ---- Bare addresses ----------------------------------------------------------------------

std::vector<Case> address_cases() {
    // The case of dotted local parts divides this by 4: 5,000 pieces of 8 characters are as long
    // as 20,000 pieces of "a@", 40,000 characters either way.
    constexpr size_t kRun = 20000;
    // The label "r4999" in the definitions case is written out by hand and stands for kLines - 1.
    // Change the two together, or the reference no longer finds a definition.
    constexpr size_t kLines = 5000;
    return {
        // Each ")" is weighed against the address's "(" once, not recounted.
        {"ClosingParenthesesAfterAnAddress",
         [] { return "https://a.example/" + repeat(")", kRun) + " ENDMARK\n"; }, kGfmAndUnified,
         {{"<a href=", 1}, {")", kRun}}, "ENDMARK", {"a"}},
        {"TrailingEntitiesAfterAnAddress",
         [] { return "https://a.example/" + repeat("&amp;", kRun) + " ENDMARK\n"; },
         kGfmAndUnified, {{"<a href=", 1}}, "ENDMARK", {"a"}},
        {"AtSignRun", [] { return repeat("a@", kRun) + "b.example ENDMARK\n"; }, kGfmAndUnified,
         {{"mailto:", 0}}, "ENDMARK", {}},
        {"LocalPartsWithoutDomains", [] { return repeat("a.b.c.d@", kRun / 4) + " ENDMARK\n"; },
         kGfmAndUnified, {{"mailto:", 0}}, "ENDMARK", {}},
        {"ManyMailAddresses", [] { return repeat("me@x.example ", kLines) + "ENDMARK\n"; },
         kGfmAndUnified, {{"<a href=\"mailto:me@x.example\">", kLines}}, "ENDMARK", {"a"}},
        {"RemotesTheParserLinks",
         [] { return repeat("git@h.example:r ", kLines) + "ENDMARK\n"; }, kGfmAndUnified,
         {{"mailto:", 0}, {"git@h.example:r", kLines}}, "ENDMARK", {}},
        {"TagLinesInsideAParagraph",
         [] { return "text\n" + repeat("<x-y>\nhttps://a.example\n", kLines) + "ENDMARK\n"; },
         kUnified, {{"<a href=", kLines}}, "ENDMARK", {"a"}},
        {"DefinitionsWithDestinationsBelow",
         [] {
             // The address of each definition stands on a line of its own, where it looks just
             // like a bare address in running text. Only the one reference at the end may become a
             // link, so a single "<a href=" is expected from 5,000 addresses.
             return lines(kLines, [](size_t i) {
                        return "[r" + std::to_string(i) + "]:\n  https://a.example/" +
                               std::to_string(i) + "\n";
                    }) +
                    "\n[r4999] ENDMARK\n";
         },
         kGfmAndUnified, {{"<a href=", 1}, {"](", 0}}, "ENDMARK", {"a"}},
        {"AddressesInTableRows",
         [] {
             // The pipe ends the address even though no space comes before it: the link stops at
             // "/x" and "y" fills the second cell. The empty line before ENDMARK closes the table,
             // as the word would otherwise be one more row.
             return "| a | b |\n|---|---|\n" + repeat("| https://a.example/x|y |\n", kLines) +
                    "\nENDMARK\n";
         },
         kGfmAndUnified, {{"<td><a href=\"https://a.example/x\">", kLines}}, "ENDMARK",
         {"a", "td"}},
    };
}

INSTANTIATE_TEST_SUITE_P(BareAddresses, HostileInput, ::testing::ValuesIn(address_cases()),
                         case_name);

// ---- Tables ----------------------------------------------------------------------------

std::string table(size_t columns, size_t rows) {
    std::string out = "|" + repeat(" h |", columns) + "\n|" + repeat("---|", columns) + "\n";
    for (size_t r = 0; r < rows; ++r) {
        out += "|";
        // Each cell carries its row number, so counting the label of the last row shows that the
        // end of the table arrived: "r2" occurs 2,000 times in three rows of 2,000 columns. With
        // more than 20 rows "r2" would match "r20" as well.
        for (size_t c = 0; c < columns; ++c) out += " r" + std::to_string(r) + " |";
        out += "\n";
    }
    // The empty line ends the table; without it ENDMARK would be read as another row.
    return out + "\nENDMARK\n";
}

// The header counts as a row but its cells are th, not td. 20,000 body rows of two columns
// therefore give 20,001 tr and 40,000 td.
std::vector<Case> table_cases() {
    return {
        {"ThousandsOfColumns", [] { return table(2000, 3); }, kGfmAndUnified,
         {{"r2", 2000}}, "ENDMARK", {"table", "tr", "th", "td"},
         {{"table", 1}, {"th", 2000}, {"td", 6000}}},
        {"TensOfThousandsOfRows", [] { return table(2, 20000); }, kGfmAndUnified,
         {{"r19999", 2}}, "ENDMARK", {"table", "tr", "td"},
         {{"table", 1}, {"tr", 20001}, {"td", 40000}}},
        // Rows longer than the header are cut to it; shorter ones are padded.
        {"RaggedRows",
         [] {
             // The rows have 1 to 7 cells under a header of three. "| x |" gets two empty cells
             // and a row of seven loses four, so 5,000 rows come to 15,000 td whatever their own
             // length.
             return "| a | b | c |\n|---|---|---|\n" +
                    lines(5000, [](size_t i) { return repeat("| x ", i % 7 + 1) + "|\n"; }) +
                    "\nENDMARK\n";
         },
         kGfmAndUnified, {}, "ENDMARK", {"table", "tr", "td"}, {{"tr", 5001}, {"td", 15000}}},
        {"PipesOutsideTables", [] { return repeat("a | ", 50000) + "ENDMARK\n"; },
         kGfmAndUnified, {{"|", 50000}}, "ENDMARK", {}, {{"table", 0}}},
    };
}

INSTANTIATE_TEST_SUITE_P(Tables, HostileInput, ::testing::ValuesIn(table_cases()), case_name);

// ---- Footnotes and link references -------------------------------------------------------

std::string footnote_document(size_t count) {
    // The references form one paragraph and the notes follow after an empty line. Each number puts
    // "[^" into the text twice, once where it is used and once where it is defined, which is why
    // 10,000 are expected in the flavour that leaves them as text.
    return lines(count, [](size_t i) { return "t[^" + std::to_string(i) + "]\n"; }) + "\n" +
           lines(count, [](size_t i) {
               return "[^" + std::to_string(i) + "]: Note " + std::to_string(i) + ".\n";
           });
}

std::vector<Case> reference_cases() {
    // The literals "Note 4999." and "/u4999" in the cases stand for kCount - 1 and have to change
    // with it.
    constexpr size_t kCount = 5000;
    return {
        {"ManyFootnotes", [] { return footnote_document(kCount); }, kUnified,
         {{"data-footnote-ref", kCount}, {"<li id=\"fn-", kCount}}, "Note 4999.",
         {"li", "sup"}},
        {"FootnoteSyntaxWithoutFootnotes", [] { return footnote_document(kCount); }, kGfm,
         {{"[^", 2 * kCount}}, "Note 4999.", {}},
        {"ManyLinkReferences",
         [] {
             // The uses come before the definitions, so no link can be settled until the end of
             // the document has been read. Each label has its own target, and finding "/u4999"
             // exactly once shows that the last one was not mixed up with another.
             return lines(kCount,
                          [](size_t i) { return "[x][r" + std::to_string(i) + "]\n"; }) +
                    "\n" + lines(kCount, [](size_t i) {
                        return "[r" + std::to_string(i) + "]: /u" + std::to_string(i) + "\n";
                    });
         },
         kAllThree, {{"<a href=\"/u", kCount}, {"<a href=\"/u4999\">", 1}}, "", {"a"}},
        {"ReferencesNeverDefined",
         [] { return repeat("[x][nowhere] ", kCount) + "ENDMARK\n"; }, kAllThree,
         {{"[x][nowhere]", kCount}, {"<a ", 0}}, "ENDMARK", {}},
    };
}

INSTANTIATE_TEST_SUITE_P(References, HostileInput, ::testing::ValuesIn(reference_cases()),
                         case_name);

// ---- Constructs left open ----------------------------------------------------------------

std::vector<Case> unclosed_cases() {
    // A fence left open runs to the end of the document, so ENDMARK is expected inside the code.
    // In the tilde case the lines have three tildes and the opening fence four; a shorter run
    // cannot close it, and the lines stay content.
    constexpr size_t kLines = 20000;
    // The open HTML comment is listed twice because the flavours disagree: unified passes its
    // 20,000 lines through as they are, while GFM drops them along with ENDMARK. That case has an
    // empty tail for this reason.
    constexpr size_t kRun = 10000;
    return {
        {"UnclosedFence",
         [] { return "```\n" + repeat("line <b> *x*\n", kLines) + "ENDMARK\n"; }, kAllThree,
         {{"<pre", 1}, {"&lt;b&gt;", kLines}, {"<em>", 0}}, "ENDMARK", {"pre", "code"}},
        {"UnclosedTildeFence", [] { return "~~~~\n" + repeat("~~~\n", kLines) + "ENDMARK\n"; },
         kAllThree, {{"<pre", 1}, {"~~~\n", kLines}}, "ENDMARK", {"pre", "code"}},
        {"UnclosedHtmlComment",
         [] { return "<!--\n" + repeat("line *x*\n", kLines) + "ENDMARK\n"; }, kUnified,
         {{"line *x*", kLines}, {"<em>", 0}}, "ENDMARK", {}},
        {"UnclosedHtmlCommentFiltered",
         [] { return "<!--\n" + repeat("line *x*\n", kLines) + "ENDMARK\n"; }, kGfm,
         {{"<em>", 0}, {"line", 0}}, "", {}},
        {"UnclosedDivs", [] { return repeat("<div>\n", kRun) + "ENDMARK\n"; }, kUnified,
         {{"<div>", kRun}}, "ENDMARK", {}},
        {"UnclosedDisplayMath", [] { return "$$\n" + repeat("x + y\n", kLines) + "ENDMARK\n"; },
         kGfmAndUnified, {{"x + y", kLines}}, "ENDMARK", {}},
        // Tag openers without a ">" anywhere after them.
        {"TagOpenersWithoutEnd", [] { return repeat("<a ", kRun) + "ENDMARK\n"; },
         kGfmAndUnified, {{"&lt;a ", kRun}}, "ENDMARK", {}},
        {"ClosingTagOpenersWithoutEnd", [] { return repeat("</a ", kRun) + "ENDMARK\n"; },
         kGfmAndUnified, {{"&lt;/a ", kRun}}, "ENDMARK", {}},
        {"DoubleAngleOpeners", [] { return repeat("<<a ", kRun / 2) + "ENDMARK\n"; },
         kGfmAndUnified, {{"&lt;&lt;a ", kRun / 2}}, "ENDMARK", {}},
        {"UnclosedLinkDestination",
         [] { return "[a](<" + repeat("x ", 100000) + "ENDMARK\n"; }, kAllThree,
         {{"<a ", 0}}, "ENDMARK", {}},
        {"UnclosedCodeSpanAcrossLines",
         [] { return "``" + repeat("a\n", kLines) + "ENDMARK\n"; }, kAllThree,
         {{"<code>", 0}}, "ENDMARK", {}},
    };
}

INSTANTIATE_TEST_SUITE_P(UnclosedConstructs, HostileInput,
                         ::testing::ValuesIn(unclosed_cases()), case_name);

// ---- Include and transclusion syntax that never completes --------------------------------

std::vector<Case> include_cases() {
    // None of these constructs is complete, so each has to come back as text. The run of braces
    // doubles this number to 10,000.
    constexpr size_t kRun = 5000;
    // The angle include cases look for "[a" and "(a" without the "<<" in front, so they do not
    // depend on how the angle brackets are written in the output.
    constexpr size_t kLines = 20000;
    return {
        {"TransclusionOpeners", [] { return repeat("{{a ", kRun) + "ENDMARK\n"; },
         kGfmAndUnified, {{"{{a ", kRun}}, "ENDMARK", {}},
        {"BraceRun", [] { return repeat("{", 2 * kRun) + "ENDMARK\n"; }, kGfmAndUnified,
         {{"{", 2 * kRun}}, "ENDMARK", {}},
        {"TocMarkerOpeners", [] { return repeat("{{TOC ", kRun) + "ENDMARK\n"; },
         kGfmAndUnified, {{"{{TOC ", kRun}}, "ENDMARK", {}},
        {"WikiEmbedOpeners", [] { return repeat("![[a ", kLines) + "ENDMARK\n"; },
         kGfmAndUnified, {{"![[a ", kLines}}, "ENDMARK", {}},
        {"WikiEmbedLines", [] { return repeat("![[a\n", kLines) + "ENDMARK\n"; },
         kGfmAndUnified, {{"![[a", kLines}}, "ENDMARK", {}},
        {"AngleIncludeLines", [] { return repeat("<<[a\n", kLines) + "ENDMARK\n"; },
         kGfmAndUnified, {{"[a", kLines}}, "ENDMARK", {}},
        {"AngleCodeIncludeLines", [] { return repeat("<<(a\n", kLines) + "ENDMARK\n"; },
         kGfmAndUnified, {{"(a", kLines}}, "ENDMARK", {}},
        {"SlashLinesNamingNothing", [] { return repeat("/a\n", kLines) + "ENDMARK\n"; },
         kGfmAndUnified, {{"/a", kLines}}, "ENDMARK", {}},
    };
}

INSTANTIATE_TEST_SUITE_P(IncludeSyntax, HostileInput, ::testing::ValuesIn(include_cases()),
                         case_name);

// ---- Runs of the markers other passes look for ---------------------------------------------

// Each marker repeated along one line and once per line: whatever pass
// reads it must leave a document it cannot use complete.
std::vector<Case> marker_run_cases() {
    // One row here yields two cases. The name becomes part of the test name, so it takes only
    // letters and digits and has to be unique in the list.
    const struct {
        const char *name;
        const char *marker;
    } markers[] = {
        {"CriticInsert", "{++a "},  {"CriticDelete", "{--a "},     {"CriticSubstitute", "{~~a "},
        {"CriticHighlight", "{==a "}, {"CriticComment", "{>>a "},  {"Highlight", "==a "},
        {"Insert", "++a "},         {"Superscript", "^a "},        {"Subscript", "~a "},
        {"InlineMath", "$a "},      {"DisplayMathInline", "$$a "}, {"ParenMath", "\\(a "},
        {"BracketMath", "\\[a "},   {"Citation", "[@a; "},         {"IndexCaret", "{^a "},
        {"IndexParen", "(((a "},    {"AttributeList", "{: "},      {"AttributeId", "{#a "},
        {"AttributeClass", "{.a "}, {"Abbreviation", "*[a "},      {"InlineFootnote", "^[a "},
        {"BracketedSpan", "[a]{ "}, {"ImageAttributes", "![a](b){ "},
        {"ExampleList", "(@a "},    {"FencedDiv", "::: "},         {"Emoji", ":smile "},
        {"Hashtag", "#a "},         {"WikiLink", "[[a "},          {"Ampersand", "&"},
        {"Backslash", "\\"},        {"Colon", ": a "},
    };
    constexpr size_t kRun = 4000;
    std::vector<Case> cases;
    for (const auto &m : markers) {
        // The lambdas hold copies of the strings because they are called after this function has
        // returned, when `m` and the array are gone.
        const std::string marker = m.marker;
        // The trailing space separates markers on one line but is dropped here, so that the marker
        // is the last thing before the line feed: "{++a " becomes "{++a". The check for an empty
        // string keeps back() valid for a marker made of spaces only.
        std::string line_marker = marker;
        while (!line_marker.empty() && line_marker.back() == ' ') line_marker.pop_back();
        // What the text in between turns into depends on the marker and the flavour, so no counts
        // are given. The end of the document has to survive in each case.
        cases.push_back({std::string(m.name) + "OnOneLine",
                         [marker] { return repeat(marker, kRun) + "ENDMARK\n"; }, kGfmAndUnified,
                         {}, "ENDMARK", {}});
        cases.push_back({std::string(m.name) + "OnEveryLine",
                         [line_marker] { return repeat(line_marker + "\n", kRun) + "ENDMARK\n"; },
                         kGfmAndUnified, {}, "ENDMARK", {}});
    }
    // GFM leaves raw HTML blocks out altogether, the last line with them.
    const std::string div = "<div markdown=\"1\">";
    // The elements are not closed, so the start tags are expected unchanged, with the markdown
    // attribute still in them. In a closed element that attribute is used up, as a later test
    // shows.
    cases.push_back({"MarkdownInHtmlOnOneLine", [div] { return repeat(div, kRun) + "ENDMARK\n"; },
                     kUnified, {{div, kRun}}, "ENDMARK", {}});
    cases.push_back({"MarkdownInHtmlOnEveryLine",
                     [div] { return repeat(div + "\n", kRun) + "ENDMARK\n"; }, kUnified,
                     {{div, kRun}}, "ENDMARK", {}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(MarkerRuns, HostileInput, ::testing::ValuesIn(marker_run_cases()),
                         case_name);

// ---- Many headings ---------------------------------------------------------------------------

constexpr size_t kHeadings = 20000;

std::string numbered_headings(size_t count, std::string_view hashes) {
    // `hashes` is a view, and the lambda copies the view but not its text. That is enough because
    // `lines` calls it before this function returns.
    return lines(count, [hashes](size_t i) {
        return std::string(hashes) + " Heading " + std::to_string(i) + "\n";
    });
}

TEST(ManyHeadings, EveryHeadingKeepsItsOwnId) {
    const std::string markdown = numbered_headings(kHeadings, "##");
    for (int mode : kAllThree) {
        SCOPED_TRACE(mode_name(mode));
        const std::string html = convert(markdown, mode);
        EXPECT_EQ(opened(html, "h2"), kHeadings);
        EXPECT_EQ(closed(html, "h2"), kHeadings);
        // The prefix finds an id only when it is the first attribute of the heading. The size is
        // asserted next because front() and back() need a list that is not empty.
        const std::vector<std::string> ids = attribute_values(html, "<h2 id=\"");
        ASSERT_EQ(ids.size(), kHeadings);
        // A set drops duplicates, so it has as many members as there are headings only if no id
        // was given twice.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), kHeadings);
        EXPECT_EQ(ids.front(), "heading-0");
        EXPECT_EQ(ids.back(), "heading-19999");
    }
}

// Every level in turn, deepest after shallowest, so that lists open and
// close all the time.
std::string headings_at_every_level(size_t count) {
    // The levels run 1 to 6 and start over: heading 5 has six hashes and heading 6 has one, which
    // closes five levels of list at once.
    return lines(count, [](size_t i) {
        return std::string(i % 6 + 1, '#') + " Heading " + std::to_string(i) + "\n";
    });
}

TEST(ManyHeadings, TocMarkerListsThemAll) {
    // The same contents list is asked for in two spellings. Both name levels 1 to 6 outright,
    // because a narrower range would leave some of the headings out.
    for (const char *marker : {"{{TOC:1-6}}", "<!--TOC min=1 max=6-->"}) {
        SCOPED_TRACE(marker);
        const std::string html =
            convert(std::string(marker) + "\n\n" + headings_at_every_level(kHeadings),
                    DRUVO_MODE_UNIFIED);
        const size_t nav_end = html.find("</nav>");
        ASSERT_NE(nav_end, std::string::npos);
        // Everything after the first "</nav>" is cut off, so the counts below cover the contents
        // list alone. The view points into `html`, which has to stay unchanged while it is in use.
        const std::string_view nav = std::string_view(html).substr(0, nav_end);
        const std::vector<std::string> targets = attribute_values(nav, "<a href=\"#");
        ASSERT_EQ(targets.size(), kHeadings);
        EXPECT_EQ(targets.back(), "heading-19999");
        EXPECT_EQ(opened(nav, "li"), kHeadings);
        EXPECT_EQ(closed(nav, "li"), kHeadings);
        EXPECT_EQ(opened(nav, "ul"), closed(nav, "ul"));
        // The headings themselves are all still there after the block.
        EXPECT_EQ(count(html, "\">Heading "), 2 * kHeadings);
    }
}

TEST(ManyHeadings, TocFormatListsThemAll) {
    const std::string markdown = headings_at_every_level(kHeadings);
    for (int mode : kGfmAndUnified) {
        SCOPED_TRACE(mode_name(mode));
        druvo_options options = druvo_options_for_mode(mode);
        options.output_format = DRUVO_FORMAT_TOC;
        // The headings go down to level 6, and a lower limit would leave the deepest ones out of
        // the entries.
        options.toc_max_level = 6;
        druvo_toc_entry *entries = nullptr;
        size_t entry_count = 0;
        options.toc_entries_out = &entries;
        options.toc_count_out = &entry_count;
        // With both out-slots set the result goes into the array, and the returned text is empty.
        EXPECT_EQ(convert(markdown, options), "");
        ASSERT_EQ(entry_count, kHeadings);
        std::set<std::string> ids;
        for (size_t i = 0; i < entry_count; ++i) {
            EXPECT_EQ(entries[i].level, static_cast<int>(i % 6 + 1)) << i;
            // The id is copied into the set, so the set does not depend on the entries once they
            // are freed.
            ids.insert(entries[i].id);
        }
        EXPECT_EQ(ids.size(), kHeadings);
        EXPECT_STREQ(entries[entry_count - 1].text, "Heading 19999");
        // Comes after the last look at an entry, as the call takes back the array and its count
        // together. The pointers in `options` still lead to these variables, so they are cleared
        // before the next conversion.
        druvo_toc_entries_free(entries, entry_count);

        // Without out-slots the format is a Markdown list, a line per heading.
        options.toc_entries_out = nullptr;
        options.toc_count_out = nullptr;
        const std::string list = convert(markdown, options);
        EXPECT_EQ(count(list, "\n"), kHeadings);
        EXPECT_NE(list.find("[Heading 19999](#heading-19999)"), std::string::npos);
    }
}

// ---- One large document of everything -------------------------------------------------------

std::string mixed_section(size_t i) {
    const std::string n = std::to_string(i);
    // The section number is part of every label. With repeated labels the first definition would
    // win, and the links of all later sections would lead to the first one.
    return "## Section " + n + "\n\nParagraph " + n +
           " with *emphasis*, **strong**, `code " + n + "`, a [link](https://example.com/" + n +
           ") and an ![image](img" + n +
           ".png). Text goes on for a while so that lines look real, with ~~struck~~ words and "
           "a footnote[^n" + n + "].\n\n- item one of " + n + "\n- item two with [ref][r" + n +
           "]\n  - nested item\n\n> Quoted text " + n + "\n> over two lines\n\n```c\nint x" + n +
           " = " + n + ";\n```\n\n| Name | Value |\n|------|------:|\n| a" + n + " | " + n +
           " |\n| b" + n + " | " + n + " |\n\n[^n" + n + "]: Note " + n + ".\n\n[r" + n +
           "]: https://example.com/r" + n + "\n\n";
}

TEST(LargeDocument, TenMegabytesOfEverythingComeThroughWhole) {
    constexpr size_t kSections = 19000;  // just under ten megabytes
    std::string markdown = "# Title\n\n";
    for (size_t i = 0; i < kSections; ++i) markdown += mixed_section(i);
    markdown += "Last line ENDMARK\n";
    // The limit is 10,485,760 bytes. If a section gets longer, kSections has to come down, or the
    // test stops here before converting anything.
    ASSERT_LE(markdown.size(), size_t{10} << 20);

    const std::string html = convert(markdown, DRUVO_MODE_UNIFIED);
    EXPECT_EQ(opened(html, "h2"), kSections);
    EXPECT_EQ(opened(html, "table"), kSections);
    EXPECT_EQ(opened(html, "blockquote"), kSections);
    EXPECT_EQ(opened(html, "pre"), kSections);
    EXPECT_EQ(count(html, "<del>struck</del>"), kSections);
    EXPECT_EQ(count(html, "<a href=\"https://example.com/r"), kSections);
    EXPECT_EQ(count(html, "data-footnote-ref"), kSections);
    EXPECT_EQ(opened(html, "li"), 4 * kSections);  // three items and a footnote each
    for (const char *tag : {"p", "ul", "li", "blockquote", "table", "tr", "td", "pre", "em"}) {
        EXPECT_EQ(opened(html, tag), closed(html, tag)) << tag;
    }
    EXPECT_NE(html.find("Last line ENDMARK"), std::string::npos);
    // The note of the last section, so the number is kSections - 1.
    EXPECT_NE(html.find("Note 18999."), std::string::npos);
}

// ---- File includes and front matter ----------------------------------------------------

TEST(WildcardIncludes, DeepPatternsStayInsideTheBaseAndFinish) {
    // With the file system root as the base, a pattern of nine wildcard
    // levels would visit every folder on the disk; an absolute one too from
    // anywhere. Nothing matches, so the text comes through as written.
    for (const char *markdown : {"{{*/*/*/*/*/*/*/*/*.zz}}\n", "{{/*/*/*/*/*/*/*/*/*.zz}}\n"}) {
        druvo_options options = druvo_options_for_mode(DRUVO_MODE_MULTIMARKDOWN);
        options.base_directory = "/";
        options.file_includes = true;
        // The same text is converted with includes on and then off, and equal output means that
        // the pattern brought nothing in. The search for "{{" below rules out that both runs
        // simply dropped the line.
        const std::string with_includes = convert(markdown, options);
        options.file_includes = false;
        EXPECT_EQ(with_includes, convert(markdown, options)) << markdown;
        EXPECT_NE(with_includes.find("{{"), std::string::npos) << markdown;
    }
}

TEST(YamlFrontMatter, DeepNestingAndManyAliasesLeaveTheBody) {
    // A single value of 200,000 lists, one inside the other, closed properly. A reader that calls
    // itself for each level would need as many stack frames.
    const std::string deep =
        "---\nkey: " + repeat("[", 200000) + repeat("]", 200000) + "\n---\nBody text\n";
    // Each index gives a value with an anchor and a second key that refers to it: "k0: &a0 v" and
    // then "r0: *a0". That comes to 30,000 anchors and as many aliases.
    const std::string anchored = "---\n" + lines(30000, [](size_t i) {
        const std::string n = std::to_string(i);
        return "k" + n + ": &a" + n + " v\nr" + n + ": *a" + n + "\n";
    }) + "---\nBody text\n";
    for (const int mode : {DRUVO_MODE_KRAMDOWN, DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO}) {
        for (const std::string *markdown : {&deep, &anchored}) {
            const std::string html = convert(*markdown, mode);
            EXPECT_NE(html.find("<p>Body text</p>"), std::string::npos) << mode;
            // This is the last key of the anchored text and the check below looks for the brackets
            // of the deep one. Either would appear if front matter had been rendered as part of
            // the body.
            EXPECT_EQ(html.find("k29999"), std::string::npos) << mode;
            EXPECT_EQ(html.find("[[["), std::string::npos) << mode;
        }
    }
}

TEST(MixedLists, AMegabyteOfAlternatingListsMergesInOrder) {
    // Every line starts a list of the other kind: 100,000 sibling lists.
    constexpr size_t kPairs = 50000;
    const std::string markdown = lines(kPairs, [](size_t i) {
        const std::string n = std::to_string(i);
        return "- a" + n + "\n1. b" + n + "\n";
    });
    // 900 << 10 is 921,600 bytes, and the 50,000 pairs come to 927,780. The margin is small, so a
    // slightly lower kPairs already fails here.
    ASSERT_GE(markdown.size(), size_t{900} << 10);

    const std::string html = convert(markdown, DRUVO_MODE_MULTIMARKDOWN);
    // Each bullet list takes the numbered list after it; nothing moves
    // past the next bullet list.
    EXPECT_EQ(opened(html, "ol"), 0u);
    // One list per pair remains, with two items each: "a0" and "b0" share the first list, "a1" and
    // "b1" the second. The start and the end are compared literally because counts alone would not
    // show a changed order.
    EXPECT_EQ(opened(html, "ul"), kPairs);
    EXPECT_EQ(opened(html, "li"), 2 * kPairs);
    EXPECT_TRUE(html.starts_with("<ul>\n<li>a0</li>\n<li>b0</li>\n</ul>\n<ul>\n<li>a1</li>\n"
                                 "<li>b1</li>\n</ul>\n"))
        << html.substr(0, 80);
    const std::string last = std::to_string(kPairs - 1);
    EXPECT_TRUE(html.ends_with("<ul>\n<li>a" + last + "</li>\n<li>b" + last + "</li>\n</ul>\n"));
}

TEST(MetadataTransforms, RegexOverAGrownValueFinishes) {
    // Under a kilobyte: each variable grows the value to 800 KB and matches
    // a regular expression through it, 400,000 times or from every byte.
    std::string markdown = "x: " + repeat("ab", 40) + "\n\n";
    // The value has 80 characters, and repeat(10000) makes 800,000 of them with 400,000 times "b".
    // Replacing "b" by "c" keeps the length at 800000. The 1199998 after splitting is 400,000
    // single letters plus 399,999 separators of two characters.
    for (int i = 0; i < 3; ++i) {
        markdown += "[%x:repeat(10000):replace(regex:b,c):length] ";
        markdown += "[%x:repeat(10000):split(b):length] ";
    }
    // The value contains no "z", so the pattern matches nowhere, although it can start at each "b"
    // and run to the end. Nothing is split and the length stays 800000.
    markdown += "[%x:repeat(10000):split(b.*z):length]\n";
    ASSERT_LT(markdown.size(), size_t{1024});

    const std::string html = convert(markdown, DRUVO_MODE_UNIFIED);
    EXPECT_EQ(html, "<p>" + repeat("800000 1199998 ", 3) + "800000</p>\n");
}

TEST(CostlyParserPaths, WideHeaderOverShortRowsStaysText) {
    // Every one-cell row would be padded to the header's 2,000 cells.
    const std::string markdown =
        repeat("|a", 2000) + "|\n" + repeat("|-", 2000) + "|\n" + repeat("a\n", 3000);
    const std::string html = convert(markdown, DRUVO_MODE_GFM);
    EXPECT_EQ(html.find("<table"), std::string::npos);
    // Without a table the whole input is one paragraph, and each short row is a line of it. The
    // first two lines start with a pipe, so exactly the 3,000 rows match.
    EXPECT_EQ(count(html, "\na"), 3000u);
}

TEST(CostlyParserPaths, UnclosedImageOpenersBetweenLinksStayText) {
    const std::string html = convert(repeat("![[]()", 50000) + "\n", DRUVO_MODE_GFM);
    // The inner "[]()" is a complete link with neither text nor address, while the "![" before it
    // is never closed. A backslash put before that bracket would not show, because an escaped
    // bracket is rendered as a plain one.
    EXPECT_EQ(html, "<p>" + repeat("![<a href=\"\"></a>", 50000) + "</p>\n");
}

TEST(CostlyParserPaths, QuoteRunsWithSmartPunctuationKeepEveryQuote) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.smart = true;
    const std::string html = convert(repeat("'\"", 50000) + "\n", options);
    // Straight and curly forms are added up, so the test holds whether or not the quotes were
    // turned. What it requires is that none of the 50,000 of each kind is lost or doubled.
    EXPECT_EQ(count(html, "&quot;") + count(html, "\u201c") + count(html, "\u201d"), 50000u);
    EXPECT_EQ(count(html, "'") + count(html, "\u2018") + count(html, "\u2019"), 50000u);
}

TEST(CostlyParserPaths, BacktickRunsOfGrowingLengthStayText) {
    std::string markdown;
    // A code span closes only at a run of the same length, and here each length occurs once. The
    // loop stops after 1,413 runs at 1,000,404 characters, so every run has to be looked for
    // without success.
    for (size_t length = 1; markdown.size() < 1000000; ++length) {
        markdown += repeat("`", length) + "a";
    }
    for (const int mode : {DRUVO_MODE_GFM, DRUVO_MODE_MULTIMARKDOWN}) {
        EXPECT_EQ(convert(markdown + "\n", mode), "<p>" + markdown + "</p>\n") << mode;
    }
}

TEST(CostlyParserPaths, ManyDefinitionsWithReferencesAndAFenceLeftOpenAllConvert) {
    const std::string markdown =
        lines(10000,
              [](size_t i) {
                  const std::string n = std::to_string(i);
                  return "Term " + n + "\n: *" + n + "* see [it][r" + n + "]\n\n";
              }) +
        lines(10000, [](size_t i) {
            return "[r" + std::to_string(i) + "]: /r" + std::to_string(i) + "\n";
        }) +
        "\n```\nnever closed\n";
    // The open fence comes last on purpose: it takes in everything up to the end, and definitions
    // placed after it would be code, leaving the 10,000 references without targets.
    const std::string html = convert(markdown, DRUVO_MODE_UNIFIED);
    EXPECT_EQ(opened(html, "dt"), 10000u);
    EXPECT_EQ(opened(html, "dd"), 10000u);
    EXPECT_EQ(count(html, "<dd><em>9999</em> see <a href=\"/r9999\">it</a></dd>"), 1u);
    EXPECT_EQ(count(html, "<pre><code>never closed"), 1u);
}

// Emphasis stays on the parser's delimiter stack until its paragraph ends,
// while each link is settled when it closes: settling a link must not cost
// the whole stack below it, and must still pair only what lies above it.
TEST(CostlyParserPaths, EmphasisAndLinksOnManyLinesOfOneParagraph) {
    constexpr size_t kLines = 20000;
    const std::string line = "<em>a</em> <a href=\"c\">b</a>";
    // No line is empty, so the 20,000 lines stay one paragraph, and 20,000 pairs of stars can be
    // waiting while the links are settled.
    const std::string paragraph = repeat("*a* [b](c)\n", kLines);
    for (int mode : kAllThree) {
        SCOPED_TRACE(mode_name(mode));
        const std::string html = convert(paragraph, mode);
        EXPECT_EQ(count(html, "<p>"), 1u);
        EXPECT_EQ(count(html, line), kLines);
        EXPECT_EQ(count(html, "<em>"), kLines);
        EXPECT_EQ(count(html, "*") + count(html, "["), 0u);
    }
    // Only the first line has the colon in front of it. The other 19,999 lines go on without a
    // mark or indentation, and each is still expected to be converted.
    const std::string definition = convert("Term\n: " + paragraph, DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count(definition, "<dt>Term</dt>"), 1u);
    EXPECT_EQ(count(definition, line), kLines);
}

TEST(CostlyParserPaths, LinksSettledInsideOpenEmphasisPairOnlyTheirOwnDelimiters) {
    struct Example {
        const char *markdown;
        const char *html;
    };
    // In the third example the link closes first, so the stars in its text cannot pair with those
    // outside and stay as text. In the fourth the inner link is made, the outer brackets remain
    // text because links do not nest, and the last star has no opener left.
    const Example examples[] = {
        {"*a [b](c) d*", "<p><em>a <a href=\"c\">b</a> d</em></p>\n"},
        {"*a* [*b*](c) *d*", "<p><em>a</em> <a href=\"c\"><em>b</em></a> <em>d</em></p>\n"},
        {"**a [b**](c) d**", "<p><strong>a <a href=\"c\">b**</a> d</strong></p>\n"},
        {"*a* [b [c](d)](e) f*", "<p><em>a</em> [b <a href=\"d\">c</a>](e) f*</p>\n"},
        {"*a* [b](c \"*t*\") *d [e](f)*",
         "<p><em>a</em> <a href=\"c\" title=\"*t*\">b</a> <em>d <a href=\"f\">e</a></em></p>\n"},
        {"[b](c) **a** [d](e) *f", "<p><a href=\"c\">b</a> <strong>a</strong> <a "
                                   "href=\"e\">d</a> *f</p>\n"},
    };
    for (const Example &example : examples) {
        for (int mode : kAllThree) {
            EXPECT_EQ(convert(example.markdown, mode), example.html)
                << example.markdown << " in " << mode_name(mode);
        }
    }
}

TEST(CostlyParserPaths, MarkdownElementsShareOneIndexOfTheDocumentsDefinitions) {
    const std::string markdown =
        lines(10000,
              [](size_t i) {
                  // The labels repeat every 50 elements, so each definition serves 200 of them.
                  // The definitions stand at the end of the document, outside the elements that
                  // use them.
                  return "<div markdown=\"1\">*" + std::to_string(i) + "* [l][r" +
                         std::to_string(i % 50) + "]</div>\n\n";
              }) +
        lines(50, [](size_t i) {
            return "[r" + std::to_string(i) + "]: /u" + std::to_string(i) + "\n";
        });
    const std::string html = convert(markdown, DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count(html, "<a href=\"/u"), 10000u);
    EXPECT_EQ(count(html, "<em>"), 10000u);
    EXPECT_EQ(count(html, "markdown="), 0u);
}

TEST(CostlyParserPaths, MarkdownElementWithALineOfBracketsKeepsThemAll) {
    // None of the 200,000 labels has a definition, so each pair of brackets is looked up in vain
    // and has to come back as text.
    const std::string html =
        convert("<div markdown=\"1\">" + repeat("[a]", 200000) + "</div>\n", DRUVO_MODE_UNIFIED);
    EXPECT_EQ(html, "<div>\n<p>" + repeat("[a]", 200000) + "</p>\n</div>\n");
}

TEST(CostlyParserPaths, DeeplyNestedMarkdownElementsKeepEveryElement) {
    const std::string html = convert(repeat("<div markdown=\"1\">\n", 10000) + "*core*\n" +
                                         repeat("</div>\n", 10000),
                                     DRUVO_MODE_UNIFIED);
    EXPECT_EQ(opened(html, "div"), 10000u);
    EXPECT_EQ(closed(html, "div"), 10000u);
}

TEST(CostlyParserPaths, ManyAttributeListsAreAllApplied) {
    // Each paragraph gets a list line of its own and each emphasis a list:
    // list paragraphs are dropped after the walk, never one by one in it.
    const std::string markdown = repeat("p\n{: .n}\n\n", 40000) + repeat("*e*{: .x} ", 40000) + "\n";
    const std::string html = convert(markdown, DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count(html, "<p class=\"n\">p</p>"), 40000u);
    EXPECT_EQ(count(html, "<em class=\"x\">e</em>"), 40000u);
    // The input has braces only in its attribute lists, so a single one in the output would be a
    // list that was not applied or not removed.
    EXPECT_EQ(html.find('{'), std::string::npos);
}

TEST(CostlyParserPaths, ManyImagesOfOneAddressEachKeepTheirOwnWidth) {
    const size_t n = 20000;
    // The images share one address and differ only in width, so a width stored by address would
    // end up on the wrong image.
    const std::string inline_images =
        lines(n, [](size_t i) { return "![i](same.png width=" + std::to_string(i) + ")\n\n"; });
    // Here the width stands in the definition. The labels differ while the address is again the
    // same for all of them.
    const std::string reference_images =
        lines(n, [](size_t i) { return "![r" + std::to_string(i) + "]\n\n"; }) +
        lines(n, [](size_t i) {
            return "[r" + std::to_string(i) + "]: same.png width=" + std::to_string(i) + "\n";
        });
    std::vector<std::string> expected;
    for (size_t i = 0; i < n; ++i) expected.push_back(std::to_string(i));
    for (const std::string &markdown : {inline_images, reference_images}) {
        const std::string html = convert(markdown, DRUVO_MODE_UNIFIED);
        // Comparing the whole vectors checks the number of images, their widths and their order at
        // once.
        EXPECT_EQ(attribute_values(html, "width=\""), expected);
    }
}

TEST(CostlyParserPaths, ImagesLeftOpenOnOneLineConvertWhole) {
    const size_t n = 20000;
    // Each row repeats an image, or the start of one, with something left open behind it. In the
    // last row 20,000 openers share a single closing part: only one image can come of it, and it
    // still has to get its width.
    const struct {
        std::string markdown;
        std::string needle;
        size_t times;
    } cases[] = {
        {repeat("![a](x.png)<!--", n), "<img src=\"x.png\" alt=\"a\" />", n},
        {repeat("![a](x.png){", n), "<img src=\"x.png\" alt=\"a\" />", n},
        {repeat("![a](<x", n) + ")", "![a](&lt;x", n},
        {repeat("![a](x.png webp ", n), "webp", n},
        {repeat("![", n) + "](x.png width=1)", "<img width=\"1\" src=\"x.png\"", 1},
    };
    for (const auto &c : cases) {
        const std::string html = convert(c.markdown, DRUVO_MODE_UNIFIED);
        EXPECT_EQ(count(html, c.needle), c.times) << c.markdown.substr(0, 40);
    }
}

TEST(CostlyParserPaths, ManyGridTablesWithGridsInsideAndLongBordersAllConvert) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.grid_tables = true;
    const std::string nested =
        "+---+---+\n| a | b |\n| c | d |\n+---+---+\n| +---+---+ |\n| | x | y | |\n"
        "| +---+---+ |\n+---+---+\n\n";
    const std::string html = convert(repeat(nested, 5000), options);
    // Each copy holds one grid table and a second one inside its lower cell, so 5,000 copies make
    // 10,000 tables. The check below would find a border that was left as text.
    EXPECT_EQ(opened(html, "table"), 10000u);
    EXPECT_EQ(count(html, "+---"), 0u);

    const std::string border = "+" + repeat("-", 1000000) + "+\n";
    const std::string wide = convert(border + "| only |\n" + border, options);
    EXPECT_EQ(opened(wide, "table"), 1u);
    EXPECT_EQ(count(wide, "only"), 1u);
}

TEST(CostlyParserPaths, ManyAbbreviationsStartingAlikeOverALongPageAreEachWrapped) {
    std::string markdown = lines(200, [](size_t i) {
        return "*[AB" + std::to_string(i) + "]: term " + std::to_string(i) + "\n";
    });
    // Of the five words in a line only AB7, AB199 and AB1 are defined, which makes 150,000 marks
    // over 50,000 lines. AB1 is also the beginning of AB199, so a match that did not look for the
    // end of the word would break the separate counts.
    markdown += "\n" + repeat("AB7 ABx AB199 ABBA AB1.\n", 50000);
    const std::string html = convert(markdown, DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count(html, "<abbr title=\"term 7\">AB7</abbr>"), 50000u);
    EXPECT_EQ(count(html, "<abbr title=\"term 199\">AB199</abbr>"), 50000u);
    EXPECT_EQ(count(html, "<abbr title=\"term 1\">AB1</abbr>"), 50000u);
    EXPECT_EQ(count(html, "<abbr"), 150000u);
}

TEST(CostlyParserPaths, AbbreviationBracketsLeftOpenOnOneLineConvertWhole) {
    const size_t n = 50000;
    const std::string html =
        convert("*[X]: ex\n\n" + repeat("[>X [>(X ", n) + "X\n", DRUVO_MODE_UNIFIED);
    // Each piece contains the abbreviation twice, and one more stands at the end of the line:
    // 100,001 in all. The open brackets may neither hide it nor disappear, which the next line
    // checks.
    EXPECT_EQ(count(html, "<abbr title=\"ex\">X</abbr>"), 2 * n + 1);
    EXPECT_EQ(count(html, "[&gt;"), 2 * n);
}

TEST(CostlyParserPaths, ManyDistinctUnknownEmojiNamesStayAndNearMissesAreCorrected) {
    // Names of q, j, x, z and v: none is within reach of a known name, and
    // each is new, so each is searched for in full.
    std::string markdown;
    for (size_t i = 0; i < 10000; ++i) {
        std::string name = "qj";
        // Spells i in base 5 with six letters, lowest digit first: 7 has the digits 2, 1, 0, 0, 0,
        // 0 and gives "qj" plus "xjqqqq". Six places allow 15,625 names, enough to keep the 10,000
        // apart.
        for (size_t v = i, k = 0; k < 6; ++k, v /= 5) name += "qjxzv"[v % 5];
        markdown += ":" + name + ": :umbrela: ";
    }
    const std::string html = convert(markdown + "\n", DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count(html, ":qj"), 10000u);
    EXPECT_EQ(count(html, "\xE2\x98\x94"), 10000u);  // :umbrella:
}

TEST(CostlyParserPaths, EmojiAfterManyUnclosedEscapedTagsAreAllReplaced) {
    // A "<" followed by a space starts no tag, so it is escaped and the emoji after it is ordinary
    // text. None of the 50,000 may be skipped as if it stood inside a tag.
    const std::string html = convert(repeat("a < :smile: ", 50000) + "\n", DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count(html, "\xF0\x9F\x98\x84"), 50000u);
    EXPECT_EQ(count(html, "&lt;"), 50000u);
}

TEST(CostlyParserPaths, CitationBracketsLeftOpenAndLongGroupsConvertWhole) {
    // The list has no length, so the null pointer at its end is what marks where it stops.
    static const char *bibliography[] = {"missing.bib", nullptr};
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    options.citations = true;
    options.bibliography_files = bibliography;
    const size_t n = 50000;
    std::string group = "[@g0";
    // Builds one bracket with 50,000 citations: the first is written without a separator, and each
    // later one adds "; -@g" and its number. This is why n - 1 separators are expected in the
    // output.
    for (size_t i = 1; i < n; ++i) group += "; -@g" + std::to_string(i);
    const std::string html =
        convert(repeat("x [-@open, p. 1 ", n) + "[@z]\n\n" + group + "]\n", options);
    EXPECT_EQ(count(html, "[-@open, p. 1"), n);
    EXPECT_EQ(count(html, "data-cites=\"z\">(z)</span>"), 1u);
    // One group is the closed "[@z]" at the end of the first paragraph, the other the long bracket
    // in the second. The 50,000 brackets left open before "[@z]" add none.
    EXPECT_EQ(count(html, "class=\"citation\""), 2u);
    EXPECT_EQ(count(html, "; g"), n - 1);
}


// Index marks that look back at earlier entries, tags and references, and
// caret marks left open on one long line.
TEST(CostlyParserPaths, ManyIndexMarksLookingBackConvertWhole) {
    const size_t n = 20000;
    std::string earlier;
    std::string later;
    std::string tagged;
    std::string see_also;
    for (size_t i = 0; i < n; ++i) {
        const std::string number = std::to_string(i);
        earlier += "(!a" + number + ") ";
        later += "a{^*^} ";
        // Two marks for each number: the first has a tag of its own and the second refers to that
        // number through "@p". Together they make the pass go back to 20,000 different earlier
        // places.
        tagged += "{^t" + number + " ##n" + number + "} {^x|@p" + number + "} ";
        see_also += "{^cat|+p" + number + "} ";
    }
    const std::string looked_up = convert(earlier + later + "\n", DRUVO_MODE_UNIFIED);
    // `earlier` and `later` contribute 20,000 marks each. The index then has as many links back as
    // there are marks, and the entry "a0" is listed once.
    EXPECT_EQ(count(looked_up, "<span class=\"index\""), 2 * n);
    EXPECT_EQ(count(looked_up, "<li>\na0 "), 1u);
    EXPECT_EQ(count(looked_up, "href=\"#idxref-"), 2 * n);

    const std::string reversed = convert(tagged + "\n", DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count(reversed, ". <em>See</em> x</li>"), n);

    const std::string joined = convert(see_also + "\n", DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count(joined, ". <em>See also</em> p"), 1u);
    // The marks name the same entry with a different target each time, so the targets are joined
    // behind one "See also": 20,000 targets with 19,999 separators.
    EXPECT_EQ(count(joined, "; p"), n - 1);

    const std::string open =
        convert("x {^-}" + repeat(" {^", 10 * n) + "\n", DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count(open, " {^"), 10 * n);
    // The word does not occur in the input, so a single hit would be text that the conversion put
    // in for its own use and did not take out again.
    EXPECT_EQ(count(open, "DRUVOTICARET"), 0u);
}

TEST(CostlyParserPaths, BracesAndBracketsThatNeverCloseOnOneLongLine) {
    // Each "{:" once made the attribute-list pass look back to the start of
    // the line: quadratic on one long line.
    const size_t n = 50000;
    // Each piece opens brackets and braces of several kinds and closes only the first bracket, so
    // across 600,000 characters no attribute list is ever complete.
    const std::string html = convert(repeat("[a]{ [b {: [", n) + "\n", DRUVO_MODE_UNIFIED);
    EXPECT_EQ(count(html, "{: ["), n);
}

}  // namespace
