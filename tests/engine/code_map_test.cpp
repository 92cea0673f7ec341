// The map of what is code: the line scanner's answers for the container
// rules, checked line by line, against the parser on the CommonMark spec's
// examples, and the whole conversion of documents whose code the text passes
// used to rewrite, in every flavour that reads the syntax.
#include <gtest/gtest.h>

#include <cmark-gfm.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/code_map.h"
#include "base/skip_regions.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

using druvo::BlockKind;
using druvo::BlockScanner;
using druvo::CodeMap;

// One letter per line: t text, b blank, f fence line, c fenced code,
// i indented code, r raw HTML, h HTML block.
std::string kinds_of(std::string_view text) {
    // One scanner takes the lines in order, because an answer depends on the containers, fences
    // and paragraphs that earlier lines left open.
    BlockScanner scanner;
    druvo::LineReader lines(text, false);
    druvo::Line line;
    std::string kinds;
    while (lines.next(line)) {
        // A kind without a case here would add no letter, leaving the string shorter than the
        // number of lines, so the comparison would fail instead of hiding it.
        switch (scanner.feed(line.content)) {
        case BlockKind::text: kinds += 't'; break;
        case BlockKind::blank: kinds += 'b'; break;
        case BlockKind::fence: kinds += 'f'; break;
        case BlockKind::fenced_code: kinds += 'c'; break;
        case BlockKind::indented_code: kinds += 'i'; break;
        case BlockKind::raw_html: kinds += 'r'; break;
        case BlockKind::html_block: kinds += 'h'; break;
        }
    }
    return kinds;
}

// Position in the expected string is the line number, which makes the container rules easy to
// trace. An item "- a" has its content at column 2, so after a blank line six spaces leave four
// and are indented code (tbi), while four spaces leave two and are a paragraph (tbt). When a quote
// ends, its fence ends too, so the bare fence line after it opens a new one (fctf). A blank line
// between two indented lines counts as code (iiit).
TEST(CodeMap, FollowsTheParsersContainers) {
    const std::vector<druvo::testing::PassCase> cases = {
        {"fence opened on a list item's line", "- ```\n  code\n  ```\n\nText\n", "fcfbt"},
        {"ordered item with tildes", "1. ~~~\n   x\n   ~~~\ny\n", "fcft"},
        {"fence in a block quote", "> ```\n> a\n> ```\nb\n", "fcft"},
        {"quote ends the fence with it", "> ```\n> a\nb\n```\n", "fctf"},
        {"item ends the fence when the indent drops", "- ```\n  a\nb\n", "fct"},
        {"closer indented like the item's content", "- ```\n  a\n  ```\n  b\n", "fcft"},
        {"closer needs the same character and length", "````\n```\n~~~~\n````\n", "fccf"},
        {"backticks in the info string open nothing", "```a`b\nx\n", "tt"},
        {"fence at any indent below four", "   ```\nx\n   ```\n", "fcf"},
        {"four spaces are indented code", "    ```\n    x\n", "ii"},
        {"indented code relative to the item", "- a\n\n      code\n", "tbi"},
        {"indented text in an item is no code", "- a\n\n    b\n", "tbt"},
        {"paragraph continuation is no code", "a\n    b\n", "tt"},
        {"lazy line in a quote", "> a\n    b\n", "tt"},
        {"nested item indented four", "- a\n    - b\n", "tt"},
        {"item at the start indented four is code", "    - b\n", "i"},
        {"indented code after a heading", "# H\n    x\n", "ti"},
        {"blank inside indented code", "    a\n\n    b\nc\n", "iiit"},
        {"script block to its closing tag", "<script>\n:a:\n</script>\nt\n", "rrrt"},
        {"comment on one line", "<!-- x -->\nt\n", "rt"},
        {"comment over lines", "<!--\nx\n-->\nt\n", "rrrt"},
        {"block tag to a blank line", "<div>\nx\n\nt\n", "hhbt"},
        {"lone tag to a blank line", "<span>\nx\n\nt\n", "hhbt"},
        {"lone tag cannot interrupt a paragraph", "p\n<span>\n", "tt"},
        {"block tag interrupts a paragraph", "p\n<div>\nx\n", "thh"},
        {"an element asking for Markdown holds Markdown", "<div markdown=\"1\">\n```\nx\n```\n",
         "hfcf"},
        {"footnote content is the note's", "[^1]: a\n\n    b\n", "tbt"},
        {"tab after the quote marker", ">\t```\n>\tx\n", "fc"},
        {"empty item ends at a blank line", "-\n\n  ```\n", "bbf"},
        {"ordered item not at one cannot interrupt", "a\n2. ```\nb\n", "ttt"},
    };
    for (const auto &c : cases) EXPECT_EQ(kinds_of(c.text), c.expected) << c.name;
}

// Per line: '-' when it does not go on lazily with a paragraph, 'q' when it
// does but a quote or footnote holds the paragraph, else the content column
// of the innermost item holding it.
TEST(CodeMap, TellsWhereALazyLineStandsInItsItems) {
    // The digit is the column where the item's content starts, not the indent of the lazy line. In
    // "- a", "    1. b", "      c" the inner marker stands at 4 and its content at 7; the last
    // line is indented 6, too little to belong to the item, so it goes on lazily and gives 7. A
    // tab after the marker counts up to the next tab stop, which gives 4.
    const std::vector<druvo::testing::PassCase> cases = {
        {"under the item's content", "1. a\n  b\n   c\n", "-3-"},
        {"at the margin", "- a\nb\n", "-2"},
        {"innermost of nested items", "- a\n    1. b\n      c\n", "--7"},
        {"three deep", "- a\n  - b\n    1. c\n     d\n", "---7"},
        {"tab after the marker", "-\ta\n b\n", "-4"},
        {"after a blank line the item is closed", "1. a\n\n  b\n", "---"},
        {"in a quote in an item", "- a\n  > b\n  c\n", "--q"},
        {"in an item in a quote", "> 1. a\nb\n", "-q"},
        {"in a footnote", "[^1]: a\nb\n", "-q"},
        {"outside any container", "a\nb\n", "--"},
    };
    for (const auto &c : cases) {
        BlockScanner scanner;
        druvo::LineReader lines(c.text, false);
        druvo::Line line;
        std::string columns;
        while (lines.next(line)) {
            scanner.feed(line.content);
            // Both answers are about the line just fed, so they have to be read before the next
            // feed. The column counts only for a lazy line, and npos then means that a quote or
            // footnote is involved.
            const size_t column = scanner.lazy_item_column();
            if (!scanner.lazy()) {
                columns += '-';
            } else {
                // One character can hold a column only up to 9; the rows here stay at 7 or below,
                // and a deeper one would need another notation.
                columns += column == std::string::npos ? 'q' : static_cast<char>('0' + column);
            }
        }
        EXPECT_EQ(columns, c.expected) << c.name;
    }
}

TEST(CodeMap, OffsetsOfBlocksAndCodeCursor) {
    const std::string text = "a `x` $m$\n- ```\n  b\n  ```\n\n    not code\n";
    CodeMap map(text);
    const size_t fence = text.find("- ```");
    // The first line takes 10 characters, so the fenced block starts at offset 10, list marker
    // included. The first "\n\n" is at 25, and one more gives 26, the start of the blank line. The
    // block is therefore 10 up to but not including 26, and block_end gives 26 from its first line
    // and from its middle alike.
    const size_t after = text.find("\n\n") + 1;
    EXPECT_EQ(map.block_end(fence), after);
    EXPECT_EQ(map.block_end(text.find("b\n")), after);
    EXPECT_FALSE(map.in_code(0));
    EXPECT_FALSE(map.in_code(text.find("not code")));  // the item's paragraph

    druvo::FencedBlocks fences(text);
    EXPECT_TRUE(fences.contains(text.find("b\n")));

    druvo::CodeCursor cursor(text);
    EXPECT_EQ(cursor.code_end(0), std::string::npos);
    // The answer is the offset just past the closing mark: x is at 3, its closing backtick at 4,
    // so the code ends at 5. The same holds for the dollars around m, with 7 giving 9. Inside a
    // fence the end of the whole block is returned.
    EXPECT_EQ(cursor.code_end(text.find('x')), text.find('x') + 2);
    EXPECT_EQ(cursor.code_end(text.find('m')), text.find('m') + 2);
    EXPECT_EQ(cursor.code_end(text.find("b\n")), after);

    // Without "$" math in the conversion, dollars are text.
    druvo::share_code_map_of("other text", false);
    // The text read here is not the one that was shared, so this also shows that the math setting
    // applies to texts scanned on their own.
    druvo::CodeCursor no_math(text);
    EXPECT_EQ(no_math.code_end(text.find('m')), std::string::npos);
    // The shared text and its setting outlive this test, so they are cleared to keep later tests
    // in the same process from inheriting them.
    druvo::share_code_map_of({});
}

// Kinds alone cannot separate blocks that touch: two fences in a row read as fence, code, fence,
// fence, code, fence, and only the opening mark shows where the second begins.
TEST(CodeMap, TellsLinesThatOpenABlockFromLinesThatContinueOne) {
    // Per code line: o opens its block, - continues the one above; the
    // map holds a block per opening line, scanned or shared alike.
    const std::vector<druvo::testing::PassCase> cases = {
        {"comments one after another", "<!-- a -->\n<!-- b -->\n", "oo"},
        {"a div's lines", "<div>\nx\n</div>\n", "o--"},
        {"fences one after another", "```\na\n```\n~~~\nb\n~~~\n", "o--o--"},
        {"indented code", "    a\n\n    b\n", "o--"},
        {"pre in a quote, comment after it", "> <pre>\n> x\n> </pre>\n<!-- c -->\n", "o--o"},
    };
    for (const auto &c : cases) {
        for (const bool shared : {false, true}) {
            if (shared) druvo::share_code_map_of(c.text);
            // Created anew for each round and after the sharing, so the shared round starts with
            // the map in place and neither round carries over open blocks.
            druvo::LineKinds kinds;
            druvo::LineReader lines(c.text, false);
            druvo::Line line;
            std::string marks;
            while (lines.next(line)) {
                if (druvo::is_code_kind(kinds.feed(line.content))) {
                    marks += kinds.opens_block() ? 'o' : '-';
                }
            }
            druvo::share_code_map_of({});
            EXPECT_EQ(marks, c.expected) << c.name << (shared ? ", shared" : "");
        }
        // Nothing is shared any more at this point, so the block count comes from a scan of its
        // own. It must equal the number of opening lines, two for "o--o--".
        CodeMap map(c.text);
        const auto opening = std::count(c.expected.begin(), c.expected.end(), 'o');
        EXPECT_EQ(map.blocks().size(), static_cast<size_t>(opening)) << c.name;
    }
}

TEST(CodeMap, LooksUpOffsetsInAnyOrder) {
    // Lookups go on from the last answer: forwards, backwards and in jumps
    // they must find what a search of every block finds.
    std::string text;
    // A round is 39 characters and holds a fenced and an indented block, so there are 24 blocks in
    // 468 characters. Of the steps below, 7 stays within a round, 61 skips more than one and 173
    // more than four.
    for (int i = 0; i < 12; ++i) text += "text\n\n```\ncode\n```\n\n    indented\n\npara\n";
    CodeMap map(text);
    const CodeMap::Blocks blocks = map.blocks();
    // The slow but plain answer to compare with. Blocks are half open: the offset equal to end no
    // longer belongs to the block.
    auto expected = [&](size_t offset) -> const CodeMap::Block * {
        for (const CodeMap::Block &block : blocks) {
            if (offset >= block.start && offset < block.end) return &block;
        }
        return nullptr;
    };
    std::vector<size_t> order;
    for (size_t at = 0; at <= text.size(); ++at) order.push_back(at);
    // Counts down with an unsigned index: the test happens before the decrement, so the first
    // offset used is text.size(), the last is 0, and the loop ends without needing a negative
    // value.
    for (size_t at = text.size() + 1; at-- > 0;) order.push_back(at);
    for (size_t step : {7u, 61u, 173u}) {
        for (size_t at = 0; at <= text.size(); at += step) order.push_back(at);
        order.push_back(0);
    }
    for (size_t offset : order) {
        const CodeMap::Block *found = map.block_at(offset);
        const CodeMap::Block *wanted = expected(offset);
        // ASSERT and not EXPECT, because the code below reads both pointers after checking only
        // one of them; a mismatch has to stop the test first.
        ASSERT_EQ(found == nullptr, wanted == nullptr) << offset;
        if (found != nullptr) {
            EXPECT_EQ(found->start, wanted->start) << offset;
        }
    }
}

TEST(CodeMap, LinesOfTheSharedTextAreAnsweredFromItsMap) {
    // The pipeline's text is read from its map, any other by scanning: the
    // answers are the same, a look back at an earlier line included.
    const std::string text =
        "- ```\n  a\n  ```\n\n    x\n> ~~~\n> b\n> ~~~\n\n<div>\nc\n\nd\n    e\n```\nf\n```\n"
        "text\r\n```\r\ng\r\nh\r\n```\r\n";
    druvo::share_code_map_of(text);
    druvo::CodeLines code;
    druvo::FenceTracker fences;
    BlockScanner scanner;
    druvo::LineReader lines(text, false);
    druvo::Line line;
    std::vector<druvo::Line> read;
    while (lines.next(line)) {
        const BlockKind kind = scanner.feed(line.content);
        EXPECT_EQ(code.is_code(line.content), druvo::is_code_kind(kind)) << line.content;
        EXPECT_EQ(fences.in_fence(line.content), druvo::is_fenced_kind(kind)) << line.content;
        // Open is the state after the line, in_fence the answer for the line itself. They differ
        // on a closing fence line, which is in the fence but leaves it closed.
        EXPECT_EQ(fences.open(), scanner.in_fence()) << line.content;
        read.push_back(line);
    }
    druvo::FenceTracker again;
    EXPECT_FALSE(again.in_fence(read[4].content));  // "    x": indented, not fenced
    EXPECT_TRUE(again.in_fence(read[1].content));   // "  a", looked up backwards
    EXPECT_TRUE(again.open());
    EXPECT_TRUE(again.in_fence(read[2].content));   // its closing line, read on
    EXPECT_FALSE(again.open());
    druvo::share_code_map_of({});
}

TEST(CodeMap, HostileInputsStayLinear) {
    // Unclosed fences in nested containers, many dollars and backticks: the
    // scan must finish (a quadratic one would take minutes at this size).
    std::string text;
    // The quote goes on from line to line but the item does not, so each new marker cuts off the
    // fence of the line before and opens another. The loop after it adds a single line of 240000
    // characters.
    for (int i = 0; i < 20000; ++i) text += "> - ```\n";
    for (int i = 0; i < 20000; ++i) text += "$a\\$b `x $c ";
    CodeMap map(text);
    EXPECT_FALSE(map.blocks().empty());
    // The mark is put at the very end, so the search has to pass the whole text to find it. The
    // blank line before it ends the long paragraph, which keeps a code or math span left open
    // there from reaching the mark.
    EXPECT_TRUE(druvo::occurs_outside_code(text + "\n\n==", "=="));
}

// ---- Against the parser ------------------------------------------------------------------

struct SpecExample {
    int number;
    std::string markdown;
};

// Returns an empty list when the file cannot be opened, which the test below takes as a reason to
// skip. Numbers are counted from 1 in file order.
std::vector<SpecExample> spec_examples() {
    std::ifstream in(COMMONMARK_SPEC_PATH, std::ios::binary);
    std::vector<SpecExample> examples;
    if (!in) return examples;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string spec = buffer.str();
    const std::string open = std::string(32, '`') + " example\n";
    int number = 0;
    for (size_t at = spec.find(open); at != std::string::npos; at = spec.find(open, at + 1)) {
        const size_t start = at + open.size();
        // The search starts one character early, on the newline of the opening line, so an example
        // with no Markdown is found as well: dot is then start - 1 and the length 0. Otherwise dot
        // is the newline of the last Markdown line, and the + 1 keeps it in the text.
        const size_t dot = spec.find("\n.\n", start - 1);
        if (dot == std::string::npos) break;
        std::string markdown = spec.substr(start, dot + 1 - start);
        // The spec prints tabs as arrows, which take three bytes in UTF-8 and become one here.
        // Searching on from the same offset is enough, since it now holds a tab.
        for (size_t arrow = markdown.find("\u2192"); arrow != std::string::npos;
             arrow = markdown.find("\u2192", arrow)) {
            markdown.replace(arrow, 3, "\t");
        }
        examples.push_back({++number, markdown});
    }
    return examples;
}

// The lines (from 1) the parser puts in code blocks and HTML blocks. The
// library's end lines are not exact for these blocks (an HTML block closed
// by its end text ends at line 0, fenced code cut off by its container runs
// on into the next block), so an HTML block spans its content's lines and
// lines of paragraphs are nobody's code.
void collect_code_lines(cmark_node *node, std::set<int> &code, std::set<int> &text) {
    for (cmark_node *child = cmark_node_first_child(node); child != nullptr;
         child = cmark_node_next(child)) {
        const cmark_node_type type = cmark_node_get_type(child);
        const int start = cmark_node_get_start_line(child);
        int end = cmark_node_get_end_line(child);
        if (type == CMARK_NODE_HTML_BLOCK) {
            const std::string_view literal = cmark_node_get_literal(child);
            end = start + static_cast<int>(std::count(literal.begin(), literal.end(), '\n')) - 1;
        }
        std::set<int> &lines =
            type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK ? code : text;
        // Lists, quotes and other containers add no lines themselves; their span covers children
        // of different kinds, which the recursion below sorts out.
        if (type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK ||
            type == CMARK_NODE_PARAGRAPH) {
            for (int line = start; line <= end; ++line) lines.insert(line);
        }
        collect_code_lines(child, code, text);
    }
}

TEST(CodeMap, AgreesWithTheParserOnTheSpecExamples) {
    const std::vector<SpecExample> examples = spec_examples();
    if (examples.empty()) GTEST_SKIP() << "the CommonMark spec is not installed";
    // Where the scanner reads differently on purpose (none so far).
    const std::set<int> known = {};
    int differing = 0;
    for (const SpecExample &example : examples) {
        cmark_node *document = cmark_parse_document(example.markdown.data(), example.markdown.size(),
                                                    CMARK_OPT_DEFAULT);
        std::set<int> parser;
        std::set<int> text;
        collect_code_lines(document, parser, text);
        // A fenced block cut off by its container may claim lines of the paragraph after it.
        // Removing paragraph lines once the whole tree is collected corrects that whatever the
        // order of the nodes.
        for (int line : text) parser.erase(line);
        cmark_node_free(document);

        std::set<int> scanner;
        BlockScanner blocks;
        druvo::LineReader lines(example.markdown, false);
        druvo::Line line;
        int number = 0;
        while (lines.next(line)) {
            ++number;
            // The feed stands first in the condition so that blank lines reach the scanner too;
            // behind the blank test they would be skipped, and the scanner would miss the lines
            // that end paragraphs and HTML blocks.
            if (druvo::is_code_kind(blocks.feed(line.content)) && !druvo::is_blank_line(line.content)) {
                scanner.insert(number);
            }
        }
        // Blank lines are nobody's text: compare the others.
        std::set<int> parser_nonblank;
        number = 0;
        druvo::LineReader again(example.markdown, false);
        while (again.next(line)) {
            ++number;
            if (parser.count(number) != 0 && !druvo::is_blank_line(line.content)) {
                parser_nonblank.insert(number);
            }
        }
        if (scanner != parser_nonblank && known.count(example.number) == 0) {
            ++differing;
            std::string lines_of_scanner;
            std::string lines_of_parser;
            for (int l : scanner) lines_of_scanner += std::to_string(l) + " ";
            for (int l : parser_nonblank) lines_of_parser += std::to_string(l) + " ";
            // Records the failure without leaving the loop, so one run lists every example that
            // differs.
            ADD_FAILURE() << "example " << example.number << ": scanner [" << lines_of_scanner
                          << "], parser [" << lines_of_parser << "]\n"
                          << example.markdown;
        }
    }
    EXPECT_EQ(differing, 0);
}

}  // namespace

// ---- Whole conversions ---------------------------------------------------------------------

// Documents whose code the text passes once rewrote, through every flavour:
// what must come out as written, and what a flavour reading the syntax
// makes of the text outside the code.
TEST(CodeMapConversion, CodeAndMathReachThePageAsWritten) {
    // The fence opens on the item's own line, where a check that looks for fences only at the
    // start of a line would miss it and take the closing line for an opener. Text placed after it
    // then shows whether the passes still know they are outside code.
    const std::string list_fence = "- ```\n  code\n  ```\n\n";
    // A row finds its flavours through an option flag, so a mode that gains or loses the syntax is
    // checked accordingly without editing the row. The list of modes narrows this further where
    // flavours with the same flag give different output.
    struct Case {
        const char *name;
        std::string markdown;
        std::vector<std::string> kept;  // in every flavour
        bool druvo_options::*flag;      // the flavour reads the syntax
        std::vector<std::string> read;  // then present
        std::vector<std::string> gone;  // then absent
        std::vector<int> modes = {};    // read and gone checked only there, when given
    };
    const std::vector<int> raw_html_modes = {DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN,
                                             DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO};
    const std::string table = "| c | d |\n|---|---|\n| 3 | 4 |\n";
    // Most rows pair code with live text using the same syntax. In the first, H~2~O must become a
    // subscript where sup_sub is on, while y~sub~ in the fence stays as typed in all six modes.
    const std::vector<Case> cases = {
        {"marks after a fence opened on an item's line",
         list_fence + "Text H~2~O\n\n```\nx^2^ y~sub~ ==hl== ++in++\n```\n",
         {"<pre><code>x^2^ y~sub~ ==hl== ++in++\n</code></pre>"},
         &druvo_options::sup_sub,
         {"H<sub>2</sub>O"},
         {}},
        {"inline footnote after such a fence", list_fence + "A note^[inline text] here.\n",
         {"<pre><code>code\n</code></pre>"},
         &druvo_options::footnotes,
         {"inline text", "data-footnote-ref"},
         {"^["}},
        {"fenced div after such a fence", list_fence + "::: {.note}\nBody\n:::\n",
         {"<pre><code>code\n</code></pre>"},
         &druvo_options::fenced_divs,
         {"<p>Body</p>"},
         {":::"}},
        {"emoji and marks in math", "$a :smile: b$ and $a==b==c$ and $x^2^$ :smile:\n",
         {},
         &druvo_options::math,
         {"\\(a :smile: b\\)", "\\(a==b==c\\)", "\\(x^2^\\)"},
         {"<mark>", "<sup>"}},
        {"addresses in display math", "$$\\href{http://example.com}{x}$$\n",
         {},
         &druvo_options::math,
         {"\\[\\href{http://example.com}{x}\\]"},
         {"<a "}},
        {"Liquid text in code", "a `{% raw %}` b\n\n```\n{% x %}\n```\n\n- ```\n  {% y %}\n  ```\n",
         {"<code>{% raw %}</code>", "<pre><code>{% x %}\n</code></pre>",
          "<pre><code>{% y %}\n</code></pre>"},
         nullptr,
         {},
         {}},
        {"shortcodes in code and escaped",
         "x `{{< kbd A >}}` {{{< kbd B >}}}\n\n- ```\n  {{< kbd C >}}\n  ```\n",
         {},
         &druvo_options::quarto_shortcodes,
         {"<code>{{&lt; kbd A &gt;}}</code>", " {{&lt; kbd B &gt;}}</p>",
          "<pre><code>{{&lt; kbd C &gt;}}\n</code></pre>"},
         {"{{{", "kbd B %}"}},
        {"callout after such a fence", list_fence + "> [!NOTE]\n> Body\n",
         {"<pre><code>code\n</code></pre>"},
         &druvo_options::callouts,
         {"callout-note", "<p>Body</p>"},
         {"[!NOTE]"}},
        {"Quarto callout after such a fence", list_fence + "::: {.callout-note}\nBody\n:::\n",
         {"<pre><code>code\n</code></pre>"},
         &druvo_options::quarto_callouts,
         {"callout-note", "<p>Body</p>"},
         {":::"}},
        {"definition list after such a fence", list_fence + "Term\n: Definition\n",
         {"<pre><code>code\n</code></pre>"},
         &druvo_options::definition_lists,
         {"<dt>Term</dt>", "Definition</dd>"},
         {": Definition"}},
        // MultiMarkdown's "\\(" math reaches the page's typesetter as "\(".
        {"marks, addresses and smart punctuation in backslash math",
         "A \\\\(a==b==c x^2^ http://x.com f'(x) -- a...b\\\\) and \\\\[y~i~ ==w==\\\\] ==out==\n",
         {},
         &druvo_options::math,
         {"\\(a==b==c x^2^ http://x.com f'(x) -- a...b\\)", "\\[y~i~ ==w==\\]",
          "<mark>out</mark>"},
         {"<sup>", "<sub>", "<a "},
         {DRUVO_MODE_MULTIMARKDOWN}},
        // The author's raw HTML is neither a table, nor a caption, nor cleaned.
        {"relaxed table rows in raw HTML",
         "<pre>\n|---|---|\n| a | b |\n</pre>\n\n<![CDATA[\na | b\nc | d\n]]>\n\n"
         "Some <code>x | y\nc | d\n\nSee [a](x | y) and\nmore [b](p | q) here\n",
         {},
         &druvo_options::relaxed_tables,
         {"<pre>\n|---|---|\n| a | b |\n</pre>", "<![CDATA[\na | b\nc | d\n]]>"},
         {"<table", "---|---|\nc"},
         raw_html_modes},
        {"raw table row holding a rule", "<table><tr><td>---</td></tr></table>\n",
         {},
         &druvo_options::tables,
         {"<table><tr><td>---</td></tr></table>"},
         {},
         raw_html_modes},
        {"raw paragraphs reading as captions",
         "<p>[Cap]</p>\n\n" + table + "Table: Cap\n\n<p>Table: Cap</p>\n",
         {},
         &druvo_options::tables,
         {"<p>[Cap]</p>\n<figure", "<p>Table: Cap</p>", "Cap</figcaption>"},
         {"<p>[Cap</p>"},
         raw_html_modes},
    };
    const int modes[] = {DRUVO_MODE_COMMONMARK, DRUVO_MODE_GFM,     DRUVO_MODE_MULTIMARKDOWN,
                         DRUVO_MODE_KRAMDOWN,   DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO};
    for (const Case &c : cases) {
        for (int mode : modes) {
            const druvo_options options = druvo_options_for_mode(mode);
            const std::string html = druvo::testing::convert(c.markdown, options);
            const std::string where = std::string(c.name) + ", mode " + std::to_string(mode) + ":\n" + html;
            // Checked before the flag is looked at, so kept text is required even in modes that do
            // not read the syntax.
            for (const std::string &kept : c.kept) EXPECT_NE(html.find(kept), std::string::npos) << where;
            // The null test has to come first, since reading an option through a null member
            // pointer is undefined. Rows without a flag, such as the Liquid one, end here with
            // only their kept text checked.
            if (c.flag == nullptr || !(options.*c.flag)) continue;
            if (!c.modes.empty() && std::find(c.modes.begin(), c.modes.end(), mode) == c.modes.end()) {
                continue;
            }
            for (const std::string &read : c.read) EXPECT_NE(html.find(read), std::string::npos) << where;
            for (const std::string &gone : c.gone) EXPECT_EQ(html.find(gone), std::string::npos) << where;
        }
    }
}
