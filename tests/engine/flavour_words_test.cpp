// The flavours' own rules (captions, mixed and lettered lists, metadata
// blocks, superscripts, cell alignment, quote marks, heading labels,
// abbreviations) must never lose, move or mangle an author's words. Each row
// names every flavour that reads its syntax.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_test_support.h"

namespace {

using druvo::testing::convert;

// The modes are held as plain int so that they fit the std::vector<int> lists below and can be
// handed to convert() one at a time.
constexpr int kGfm = DRUVO_MODE_GFM;
constexpr int kMmd = DRUVO_MODE_MULTIMARKDOWN;
constexpr int kKramdown = DRUVO_MODE_KRAMDOWN;
constexpr int kUnified = DRUVO_MODE_UNIFIED;
constexpr int kQuarto = DRUVO_MODE_QUARTO;

using druvo::testing::check_row;
using Row = druvo::testing::OutputRow;

// All five flavours. Besides the table rows, the whole-page tests use this list, since their pages
// hold a table and so suit exactly the flavours that read one.
const std::vector<int> kTables = {kGfm, kMmd, kKramdown, kUnified, kQuarto};
// Flavours that read "1." and "-" lines at one level as a single list. CommandReferencePage also
// loops over this list to check the order of the merged items, so a flavour added here must pass
// that check too.
const std::vector<int> kMixedLists = {kMmd, kUnified, kQuarto};
// Lettered lists with a dot, as in "a. one". The rows for roman numbers with a parenthesis, as in
// "i) one", name Quarto alone, so they don't use this list.
const std::vector<int> kLetteredLists = {kUnified, kQuarto};
// These flavours read both forms of superscript. The open form takes the digits after the caret
// and stops, so "2^16-1." raises 16 only; the closed form runs to the second caret, so "2^16-1^"
// raises 16-1.
const std::vector<int> kSuperscripts = {kMmd, kUnified, kQuarto};
// The cell ":x:" has a colon at each end, like a mark for centring. These flavours must read it as
// an emoji, which is why the rows using this list forbid "text-align" in the output.
const std::vector<int> kEmojiCells = {kUnified, kQuarto};
// In these flavours a block at the top is metadata only if all of it is pairs, with indented lines
// going on with a value. MultiMarkdown is left out because it reads the same input differently,
// which FlavourSpecificReadingsStay checks.
const std::vector<int> kPairsOnlyMetadata = {kKramdown, kUnified, kQuarto};
// Flavours that take the quote style from a "Quotes Language" metadata line. The rows using this
// list check that the apostrophe in "foo's" stays an apostrophe in each style, while paired quotes
// turn into the marks of the language.
const std::vector<int> kQuoteLanguages = {kMmd, kKramdown, kUnified, kQuarto};

// A row holds a name, its flavours, the Markdown, fragments the HTML must contain and, optionally,
// fragments it must not. The fragments pin down only the part a rule touches, so flavours may
// differ elsewhere. The forbidden ones name the wrong reading: "lower-alpha" means that a word or
// code line became a lettered list, and "<pre>" that an indented list became code.
TEST(FlavourWords, RulesKeepTheAuthorsWords) {
    // One line that opens forty nested bullet lists: forty times "- " makes 80 characters of
    // markers before the "x".
    std::string deep_items;
    for (int depth = 0; depth < 40; ++depth) deep_items += "- ";
    // The line end matters, since the rows below append a lettered or roman line that has to start
    // a line of its own at the margin.
    deep_items += "x\n";
    // Where a lettered list ends up inside an item, the outer list turns loose, so the item's own
    // text and its neighbours are expected in <p>, as in "<p>Next</p>". In the expected strings, a
    // hex escape such as \x99 takes in every hex digit that follows it. "\x99s" is fine because s
    // is not one, but a letter from a to f there would need the literal to be split.
    const std::vector<Row> rows = {
        {"sentence ending in 'table:' after a table", kTables,
         "| 1 | 2 |\n|---|---|\n| a | b |\n\nFor example, here we decode a table:\n",
         {"<p>For example, here we decode a table:</p>"}, {"<p>[]</p>", "<td>For example"}},
        {"mixed lists in source order", kMixedLists,
         "1. First rule.\n- Example A.\n2. Second rule.\n- Example B.\n",
         {"<li>First rule.</li>\n<li>Example A.</li>\n</ol>",
          "<li>Second rule.</li>\n<li>Example B.</li>\n</ol>"}},
        {"a letter after text is a word", kLetteredLists,
         "1. Kurze Beschreibung\n   z. B. `{{x}}`\n", {"z. B. <code>{{x}}</code>"}, {"lower-alpha"}},
        {"a lettered list under text starts at a", kLetteredLists, "Steps:\na. one\nb. two\n",
         {"<ol style=\"list-style-type: lower-alpha\">\n<li>one</li>\n<li>two</li>"}},
        {"after a blank line at any letter", kLetteredLists, "Steps:\n\nc. three\nd. four\n",
         {"lower-alpha", "<li>three</li>\n<li>four</li>"}},
        {"letters in indented code", kLetteredLists,
         "1. Breaking changes:\n\n        a. Removed the --legacy flag\n        b. Renamed --out\n",
         {"a. Removed the --legacy flag\n b. Renamed --out"}, {"lower-alpha"}},
        // Lettered lines the parser reads as going on with an item's
        // paragraph, indented less than its content, nest in that item
        // (as indented to its content they do); in a quote they stay text.
        {"lettered lines under a nested item", kLetteredLists,
         "- Intro:\n    1. one\n    2. Additional changes:\n      a. Removed x\n      b. Removed y\n",
         {"<p>Additional changes:</p>\n\n<ol style=\"list-style-type: lower-alpha\">\n"
          "<li>Removed x</li>\n<li>Removed y</li>\n</ol>\n</li>\n</ol>\n</li>\n</ul>"},
         {"<pre>", "<code>"}},
        {"lettered lines short of the item's content", kLetteredLists,
         "1. Additional changes:\n  a. Removed x\n  b. Removed y\n2. Next\n",
         {"<li>\n<p>Additional changes:</p>\n\n<ol style=\"list-style-type: lower-alpha\">\n"
          "<li>Removed x</li>\n<li>Removed y</li>\n</ol>\n</li>\n<li>\n<p>Next</p>"},
         {"</ol>\n  \n", "<ol start"}},
        {"lettered items so indented, apart", kLetteredLists,
         "1. Changes:\n  a. Removed x\n\n  b. Removed y\n  c. Removed z\n2. Next\n",
         {"<ol style=\"list-style-type: lower-alpha\">\n<li>\n<p>Removed x</p>\n</li>\n"
          "<li>\n<p>Removed y</p>\n</li>\n<li>\n<p>Removed z</p>\n</li>\n</ol>\n</li>\n"
          "<li>\n<p>Next</p>"},
         {"</ol>\n  \n"}},
        {"lettered lines at the margin, with a line going on", kLetteredLists,
         "1. Changes:\na. Removed x\nmore on x\nb. Removed y\n",
         {"<p>Changes:</p>\n\n<ol style=\"list-style-type: lower-alpha\">\n"
          "<li>Removed x\nmore on x</li>\n<li>Removed y</li>\n</ol>\n</li>\n</ol>"}},
        {"lettered lines three items deep", kLetteredLists,
         "- a\n  - b\n    1. Changes:\n     A.  Removed x\n     B.  Removed y\n",
         {"<p>Changes:</p>\n\n<ol style=\"list-style-type: upper-alpha\">\n"
          "<li>Removed x</li>\n<li>Removed y</li>\n</ol>\n</li>\n</ol>\n</li>\n</ul>\n</li>\n</ul>"}},
        {"lettered lines with a parenthesis", kLetteredLists,
         "1. Changes:\n  A) Removed x\n  B) Removed y\n",
         {"<li>Changes:\nA) Removed x\nB) Removed y</li>"}, {"alpha"}},
        {"roman lines with a dot", kLetteredLists,
         "- Intro:\n    1. Changes:\n      i. Removed x\n      ii. Removed y\n",
         {"<li>Changes:\ni. Removed x\nii. Removed y</li>"}, {"roman", "alpha", "<pre>"}},
        {"lettered lines after a quote in an item", kLetteredLists,
         "- Item\n  > Quoted\n  a. Removed x\n  b. Removed y\n",
         {"<p>Quoted\na. Removed x\nb. Removed y</p>\n</blockquote>\n</li>\n</ul>"}, {"alpha"}},
        {"roman lines under a nested item", {kQuarto},
         "- Intro:\n    1. one\n    2. Additional changes:\n      i) Removed x\n      ii) Removed y\n",
         {"<p>Additional changes:</p>\n<ol style=\"list-style-type: lower-roman\">\n"
          "<li>Removed x</li>\n<li>Removed y</li>\n</ol>\n</li>\n</ol>\n</li>\n</ul>"},
         {"<pre>", "<code>"}},
        {"roman lines short of the item's content", {kQuarto},
         "1. Additional changes:\n  i) Removed x\n  ii) Removed y\n2. Next\n",
         {"<p>Additional changes:</p>\n<ol style=\"list-style-type: lower-roman\">\n"
          "<li>Removed x</li>\n<li>Removed y</li>\n</ol>\n</li>\n<li>\n<p>Next</p>"},
         {"</ol>\n  "}},
        {"roman items so indented, apart", {kQuarto},
         "1. Changes:\n  i) Removed x\n\n  ii) Removed y\n2. Next\n",
         {"<ol style=\"list-style-type: lower-roman\">\n<li>\n<p>Removed x</p>\n</li>\n"
          "<li>\n<p>Removed y</p>\n</li>\n</ol>\n</li>\n<li>\n<p>Next</p>"},
         {"</ol>\n  "}},
        {"roman lines after a quote in an item", {kQuarto},
         "- Item\n  > Quoted\n  i) Removed x\n  ii) Removed y\n",
         {"<p>Quoted\ni) Removed x\nii) Removed y</p>\n</blockquote>"}, {"roman"}},
        // Items nested past any list an author writes would make each such
        // line grow by their depth: the line stays text.
        {"lettered line under items nested forty deep", kLetteredLists,
         deep_items + "a. Removed x\n", {"x\na. Removed x</li>"}, {"alpha"}},
        {"roman line under items nested forty deep", {kQuarto}, deep_items + "i) Removed x\n",
         {"x\ni) Removed x</li>"}, {"roman"}},
        {"open superscript of digits", kSuperscripts, "from 1 to 2^16-1.\n",
         {"from 1 to 2<sup>16</sup>-1."}},
        {"closed superscript", kSuperscripts, "2^16-1^ bytes\n", {"2<sup>16-1</sup> bytes"}},
        {"emoji in a table cell", kEmojiCells, "| Version | Supported |\n|---|---|\n| < 3.9.x | :x: |\n",
         {"<td>\xE2\x9D\x8C</td>", "&lt; 3.9.x"}, {"text-align"}},
        {"prose opening with a colon", kPairsOnlyMetadata, "Warning: do not run this\nas root.\n",
         {"<p>Warning: do not run this\nas root.</p>"}},
        {"one line holding a colon", kPairsOnlyMetadata, "Step 1: install Ruby.\n",
         {"<p>Step 1: install Ruby.</p>"}},
        {"pairs then a heading", kPairsOnlyMetadata, "Title: A\n# Heading\n",
         {"Title: A", "Heading</h1>"}},
        {"a metadata block still is one", kPairsOnlyMetadata,
         "Title: Notes\nAuthor: Ann\n  and Bob\n\nText.\n", {"<p>Text.</p>"}, {"Title", "Author"}},
        {"german apostrophe", kQuoteLanguages, "Quotes Language: german\n\nfoo's \"bar\"\n",
         {"foo\xE2\x80\x99s &bdquo;bar&ldquo;"}},
        {"dutch apostrophe", kQuoteLanguages, "Quotes Language: dutch\n\nfoo's\n",
         {"foo\xE2\x80\x99s"}},
        {"guillemet apostrophe", kQuoteLanguages, "Quotes Language: germanguillemets\n\nfoo's 'x'\n",
         {"foo\xE2\x80\x99s &rsaquo;x&lsaquo;"}},
        {"heading label with spaces", {kMmd}, "# First level [First Level e] #\n",
         {"<h1 id=\"First Level e\">First level</h1>"}},
        {"escaped bracket ends no abbreviation label", {kMmd}, "[>MM\\]: MultiMarkdown\n",
         {"[&gt;MM]: MultiMarkdown"}},
    };
    for (const Row &row : rows) check_row(row);
}

// Elsewhere the MultiMarkdown readings stay: a block of pairs ends at the
// first other line, and a heading label in other flavours holds no space.
TEST(FlavourWords, FlavourSpecificReadingsStay) {
    // The pair is taken as metadata and leaves the page, and the next line starts the body. The
    // row "prose opening with a colon" has the same shape, a pair followed by a plain line, and
    // expects both lines to stay in the other flavours.
    check_row({"pairs before prose in MultiMarkdown", {kMmd}, "Title: A\nText here.\n",
           {"<p>Text here.</p>"}, {"Title: A"}});
    // The counterpart of the row "heading label with spaces", where MultiMarkdown turns the
    // bracket into the heading's id. Here the bracket has to stay in the heading's text. The
    // fragment starts after the opening tag, so the row says nothing about the id.
    check_row({"heading words in brackets", {kUnified, kKramdown}, "# Release 3.0 [27 Jan 2026]\n",
           {"Release 3.0 [27 Jan 2026]</h1>"}});
}

// Whole pages of the kinds people preview: every word the author wrote
// reaches the page, in each flavour that reads the page's syntax.
TEST(FlavourWords, CommandReferencePage) {
    // One page joins constructs that the rows above test singly: a line with a colon, a sentence
    // ending in "table:" after a table, an open superscript inside a cell, and numbered items
    // mixed with bullets.
    const std::string page =
        "# mytool(1)\n\n"
        "Usage: mytool [options] FILE\n\n"
        "## Options\n\n"
        "| Option | Meaning |\n|---|---|\n"
        "| `-o FILE` | write to FILE |\n"
        "| `-n N` | repeat N times, from 1 to 2^16-1. |\n\n"
        "For example, here we decode a table:\n\n"
        "    mytool -o out.txt in.txt\n\n"
        "## Exit status\n\n"
        "1. Success.\n- Example: nothing is printed.\n2. Failure.\n- Example: a message on stderr.\n";
    // This runs in flavours that build the lists differently, so for the list items only the words
    // are checked and not the tags around them. The forbidden "<p>[]</p>" is what would show if
    // the sentence ending in "table:" were taken for a table caption.
    check_row({"command reference", kTables, page,
           {"Usage: mytool [options] FILE", "<p>For example, here we decode a table:</p>",
            "mytool -o out.txt in.txt", "Success.", "nothing is printed.", "Failure.",
            "a message on stderr."},
           {"<p>[]</p>"}});
    // Where lists of both kinds merge, each example stays under its rule.
    for (int mode : kMixedLists) {
        // A fragment check can't see order, so the positions of the phrases are compared here.
        const std::string html = convert(page, mode);
        // find() gives npos, the largest size_t, for a phrase that is absent, so a lost last
        // phrase would not fail these comparisons. The check_row call above covers that, as it
        // requires all three phrases in every flavour of kTables, which includes these.
        EXPECT_LT(html.find("nothing is printed."), html.find("Failure.")) << mode << html;
        EXPECT_LT(html.find("Failure."), html.find("a message on stderr.")) << mode << html;
    }
    // Kept apart from the first check because only these flavours read the caret. The superscript
    // must also work inside a table cell, with "-1." left outside it.
    check_row({"command reference superscript", kSuperscripts, page, {"2<sup>16</sup>-1."}});
}

// Letters followed by a dot appear twice in this page without being list items: as lines of
// indented code, and as the abbreviation "z. B." in an item's running text.
TEST(FlavourWords, ChangeLog) {
    const std::string log =
        "# Changelog\n\n"
        "## 2.0.0\n\n"
        "1. Breaking changes:\n\n"
        "        a. Removed the --legacy flag\n"
        "        b. Renamed --out to --output\n\n"
        "2. Notes\n"
        "   z. B. `{{x}}` still works.\n\n"
        "## Supported versions\n\n"
        "| Version | Supported |\n|---|---|\n"
        "| 2.x | :white_check_mark: |\n"
        "| < 1.9.x | :x: |\n";
    // The content of item 1 starts at column 3, so the lines indented by 8 are 5 deeper. Four of
    // those make them code and one is left over, which is why a space is expected before "b." in
    // the output. No lettered list may appear in any flavour.
    check_row({"change log", kTables, log,
           {"a. Removed the --legacy flag\n b. Renamed --out to --output", "z. B. <code>{{x}}</code>",
            "&lt; 1.9.x"},
           {"lower-alpha"}});
    // Checked apart because not every flavour that reads the table also reads emoji names. The row
    // of dashes in the source sets no alignment, so "text-align" could only come from the colons
    // in the cells.
    check_row({"change log emoji", kEmojiCells, log, {"<td>\xE2\x9D\x8C</td>"}, {"text-align"}});
}

}  // namespace
