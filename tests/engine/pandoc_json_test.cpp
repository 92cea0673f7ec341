// The Pandoc JSON writer and reader: Markdown in and exact JSON out, JSON in
// and the tree read written back out, with Pandoc itself (pandoc-wasm) as
// the reader of every written example.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "druvo.h"
#include "pandoc_peers.h"
#include "run_program.h"
#include "writers/writers_plugins.h"

namespace {

// Each exact comparison of a whole document starts with this text, so the API version, the empty
// meta and the order of the three members are checked along with the blocks. The array and the
// outer object stay open here.
constexpr std::string_view kHead = R"({"pandoc-api-version":[1,23,1],"meta":{},"blocks":[)";

// Closes what kHead leaves open. The caller puts the commas between blocks; empty `blocks` gives a
// document whose block list is [], which is what an empty document is expected to write.
std::string document_of(std::string_view blocks) {
    return std::string(kHead) + std::string(blocks) + "]}";
}

// The conversion's result in the given format; "<NULL>" when it fails.
std::string convert(std::string_view markdown, int mode, int format) {
    // Only the output format departs from the mode's defaults, so a row's mode decides which
    // Markdown syntax is read.
    druvo_options options = druvo_options_for_mode(mode);
    options.output_format = format;
    char *result = druvo_markdown_to_html(markdown.data(), markdown.size(), &options);
    // The check must come before the copy, since a std::string cannot be built from a null
    // pointer. The marker is not valid JSON, so it cannot be mistaken for a written document.
    if (result == nullptr) return "<NULL>";
    std::string text = result;
    // The text is copied first because this call ends the result's life. Strings from
    // druvo_cmark_to_pandoc_json are released with std::free instead; the two ways are not to be
    // mixed up.
    druvo_free_string(result);
    return text;
}

// What the reader makes of `json`, written out again; "<NULL>" when it
// reads nothing.
std::string reread(const std::string &json) {
    // The reader gets a pointer without a length, so for it the input ends at the first NUL byte.
    cmark_node *document = druvo_pandoc_json_to_cmark(json.c_str());
    if (document == nullptr) return "<NULL>";
    char *written = druvo_cmark_to_pandoc_json(document);
    // The tree goes before the written text is used, which relies on that text being an allocation
    // of its own that does not point into the nodes.
    cmark_node_free(document);
    // A failed write gets a marker of its own. A row that expects "<NULL>" therefore passes only
    // when the reader refused the input, not when it built a tree that the writer then rejected.
    std::string text = written != nullptr ? written : "<writer failed>";
    std::free(written);
    return text;
}

// One row serves two tests: MarkdownGivesExactJson compares `blocks` with the engine's output, and
// PandocReadsEveryExample feeds that same output to Pandoc and looks for `pandoc_html`.
struct WriterCase {
    const char *name;
    int mode;
    const char *markdown;
    // Compared byte for byte once document_of has wrapped it, so spacing and member order count.
    const char *blocks;  // the expected top-level blocks
    // Only a part of Pandoc's output, searched for anywhere in it; it should be specific enough to
    // show that the structure came through.
    const char *pandoc_html;  // what Pandoc's HTML for them holds
};

const WriterCase kWriterCases[] = {
    {"heading with emphasis and strong", DRUVO_MODE_COMMONMARK, "## A *b* **c**\n",
     R"j({"t":"Header","c":[2,["",[],[]],[{"t":"Str","c":"A "},{"t":"Emph","c":[{"t":"Str","c":"b"}]},{"t":"Str","c":" "},{"t":"Strong","c":[{"t":"Str","c":"c"}]}]]})j",
     "<h2>A <em>b</em> <strong>c</strong></h2>"},
    {"paragraph with code, raw HTML and breaks", DRUVO_MODE_COMMONMARK,
     "a `x<y` <b>b</b>  \nc\nd\n",
     R"j({"t":"Para","c":[{"t":"Str","c":"a "},{"t":"Code","c":[["",[],[]],"x<y"]},{"t":"Str","c":" "},{"t":"RawInline","c":["html","<b>"]},{"t":"Str","c":"b"},{"t":"RawInline","c":["html","</b>"]},{"t":"Str","c":""},{"t":"LineBreak","c":[]},{"t":"Str","c":"c"},{"t":"SoftBreak","c":[]},{"t":"Str","c":"d"}]})j",
     "<p>a <code>x&lt;y</code> <b>b</b><br />\nc d</p>"},
    {"link and image", DRUVO_MODE_COMMONMARK, "[l *e*](u \"t\") ![i](p)\n",
     R"j({"t":"Para","c":[{"t":"Link","c":[["",[],[]],[{"t":"Str","c":"l "},{"t":"Emph","c":[{"t":"Str","c":"e"}]}],["u","t"]]},{"t":"Str","c":" "},{"t":"Image","c":[["",[],[]],[{"t":"Str","c":"i"}],["p",""]]}]})j",
     "<a href=\"u\" title=\"t\">l <em>e</em></a> <img src=\"p\" alt=\"i\" />"},
    {"tight nested bullet list", DRUVO_MODE_COMMONMARK, "- a\n  - b\n- c\n",
     R"j({"t":"BulletList","c":[[{"t":"Plain","c":[{"t":"Str","c":"a"}]},{"t":"BulletList","c":[[{"t":"Plain","c":[{"t":"Str","c":"b"}]}]]}],[{"t":"Plain","c":[{"t":"Str","c":"c"}]}]]})j",
     "<li>a\n<ul>\n<li>b</li>\n</ul></li>"},
    {"loose list", DRUVO_MODE_COMMONMARK, "- a\n\n- b\n",
     R"j({"t":"BulletList","c":[[{"t":"Para","c":[{"t":"Str","c":"a"}]}],[{"t":"Para","c":[{"t":"Str","c":"b"}]}]]})j",
     "<li><p>a</p></li>"},
    {"ordered list keeps its start", DRUVO_MODE_COMMONMARK, "3. a\n4. b\n",
     R"j({"t":"OrderedList","c":[[3,{"t":"Decimal"},{"t":"Period"}],[[{"t":"Plain","c":[{"t":"Str","c":"a"}]}],[{"t":"Plain","c":[{"t":"Str","c":"b"}]}]]]})j",
     "<ol start=\"3\" type=\"1\">"},
    {"ordered list from 0, closed by a parenthesis", DRUVO_MODE_COMMONMARK, "0) x\n",
     R"j({"t":"OrderedList","c":[[0,{"t":"Decimal"},{"t":"OneParen"}],[[{"t":"Plain","c":[{"t":"Str","c":"x"}]}]]]})j",
     "<ol start=\"0\" type=\"1\">\n<li>x</li>\n</ol>"},
    {"block quote and thematic break", DRUVO_MODE_COMMONMARK, "> q\n>\n> r\n\n---\n",
     R"j({"t":"BlockQuote","c":[{"t":"Para","c":[{"t":"Str","c":"q"}]},{"t":"Para","c":[{"t":"Str","c":"r"}]}]},{"t":"HorizontalRule","c":[]})j",
     "<blockquote>\n<p>q</p>\n<p>r</p>\n</blockquote>\n<hr />"},
    {"HTML block keeps its text", DRUVO_MODE_COMMONMARK, "<div>\nh\n</div>\n",
     R"j({"t":"RawBlock","c":["html","<div>\nh\n</div>\n"]})j", "<div>\nh\n</div>"},
    {"fenced code: the whole info as one class", DRUVO_MODE_COMMONMARK,
     "```py title=x\nx = 1\n\n```\n",
     R"j({"t":"CodeBlock","c":[["",["py title=x"],[]],"x = 1\n"]})j", "<code>x = 1"},
    {"indented code has no class", DRUVO_MODE_COMMONMARK, "    a\n",
     R"j({"t":"CodeBlock","c":[["",[],[]],"a"]})j", "<pre><code>a</code></pre>"},
    {"code fenced with inc", DRUVO_MODE_COMMONMARK, "```inc\nf.md\n```\n",
     R"j({"t":"CodeBlock","c":[["",["inc"],[["inc","yes"]]],"f.md"]})j",
     "data-inc=\"yes\""},
    {"escapes", DRUVO_MODE_COMMONMARK, "t\tq\"e\x1b\xC3\xA9 \\\\\n",
     R"j({"t":"Para","c":[{"t":"Str","c":"t\tq\"e\u001Bé \\"}]})j",
     "<p>t\tq\"e\x1b\xC3\xA9 \\</p>"},
    {"table with alignments", DRUVO_MODE_GFM, "| a | b |\n|:--|--:|\n| 1 |  |\n",
     R"j({"t":"Table","c":[["",[],[]],[null,[]],[[{"t":"AlignLeft"},{"t":"ColWidthDefault"}],[{"t":"AlignRight"},{"t":"ColWidthDefault"}]],[["",[],[]],[[["",[],[]],[[["",[],[]],{"t":"AlignLeft"},1,1,[{"t":"Plain","c":[{"t":"Str","c":"a"}]}]],[["",[],[]],{"t":"AlignRight"},1,1,[{"t":"Plain","c":[{"t":"Str","c":"b"}]}]]]]]],[[["",[],[]],0,[],[[["",[],[]],[[["",[],[]],{"t":"AlignLeft"},1,1,[{"t":"Plain","c":[{"t":"Str","c":"1"}]}]],[["",[],[]],{"t":"AlignRight"},1,1,[]]]]]]],[["",[],[]],[]]]})j",
     "<td style=\"text-align: right;\"></td>"},
    {"strikethrough", DRUVO_MODE_GFM, "a ~~s~~ b\n",
     R"j({"t":"Para","c":[{"t":"Str","c":"a "},{"t":"Strikeout","c":[{"t":"Str","c":"s"}]},{"t":"Str","c":" b"}]})j",
     "<p>a <del>s</del> b</p>"},
    {"task items", DRUVO_MODE_GFM, "- [ ] a\n- [x] b\n",
     R"j({"t":"BulletList","c":[[{"t":"Plain","c":[{"t":"Str","c":"☐"},{"t":"Space"},{"t":"Str","c":"a"}]}],[{"t":"Plain","c":[{"t":"Str","c":"☒"},{"t":"Space"},{"t":"Str","c":"b"}]}]]})j",
     "<li><label><input type=\"checkbox\" checked=\"\" />b</label></li>"},
    {"footnotes: a label other than the note's number comes along", DRUVO_MODE_UNIFIED,
     "a[^n] b[^2]\n\n[^n]: *N*\n\n[^2]: T\n",
     R"j({"t":"Para","c":[{"t":"Str","c":"a"},{"t":"Note","c":[{"t":"Div","c":[["",["druvo-footnote"],[["label","n"]]],[{"t":"Para","c":[{"t":"Emph","c":[{"t":"Str","c":"N"}]}]}]]}]},{"t":"Str","c":" b"},{"t":"Note","c":[{"t":"Para","c":[{"t":"Str","c":"T"}]}]}]})j",
     "<li id=\"fn2\"><p>T"},
    {"math", DRUVO_MODE_UNIFIED, "Roots $x^2 = 1$ here $$a<b$$\n",
     R"j({"t":"Para","c":[{"t":"Str","c":"Roots "},{"t":"Math","c":[{"t":"InlineMath"},"x^2 = 1"]},{"t":"Str","c":" here "},{"t":"Math","c":[{"t":"DisplayMath"},"a<b"]}]})j",
     "<span class=\"math inline\"><em>x</em><sup>2</sup>"},
};

// The raw format is used for the table so that the rows show what the writer makes of the parsed
// tree; one further example goes through the other format.
TEST(PandocJsonWriter, MarkdownGivesExactJson) {
    for (const WriterCase &row : kWriterCases) {
        // A non-fatal check, so one wrong row does not hide the rows after it; the name in the
        // message tells which one failed.
        EXPECT_EQ(convert(row.markdown, row.mode, DRUVO_FORMAT_PANDOC_JSON_RAW),
                  document_of(row.blocks))
            << row.name;
    }
    // After the tree passes, with the same writer.
    EXPECT_EQ(convert("```py\nx = 1\n```\n", DRUVO_MODE_COMMONMARK, DRUVO_FORMAT_PANDOC_JSON),
              document_of(R"j({"t":"CodeBlock","c":[["",["py"],[]],"x = 1"]})j"));
}

// Definition lists, built after parsing, are Pandoc's DefinitionList, and
// read back to the same list.
TEST(PandocJsonWriter, DefinitionListsAreDefinitionLists) {
    // Apple's two definitions have no blank line between them and come out as Plain. Kiwi's single
    // definition holds two paragraphs parted by a blank line and comes out as two Para blocks.
    const std::string json = convert("Apple\n:   A red *fruit*\n:   Round\n\nKiwi\n:   Small.\n\n    More.\n",
                                     DRUVO_MODE_UNIFIED, DRUVO_FORMAT_PANDOC_JSON);
    // Each item is a pair: the term's inlines, then a list of definitions, each of which is itself
    // a list of blocks. That is why Apple's second element holds two arrays and Kiwi's holds one
    // with two blocks.
    EXPECT_EQ(json, document_of(R"j({"t":"DefinitionList","c":[[[{"t":"Str","c":"Apple"}],[[{"t":"Plain","c":[{"t":"Str","c":"A red "},{"t":"Emph","c":[{"t":"Str","c":"fruit"}]}]}],[{"t":"Plain","c":[{"t":"Str","c":"Round"}]}]]],[[{"t":"Str","c":"Kiwi"}],[[{"t":"Para","c":[{"t":"Str","c":"Small."}]},{"t":"Para","c":[{"t":"Str","c":"More."}]}]]]]})j"));
    EXPECT_EQ(reread(json), json);
}

// The writer accepts a document node as its root and answers null for a null pointer or for
// another kind of node, here a paragraph.
TEST(PandocJsonWriter, OnlyADocumentIsWritten) {
    EXPECT_EQ(druvo_cmark_to_pandoc_json(nullptr), nullptr);
    cmark_node *document = cmark_node_new(CMARK_NODE_DOCUMENT);
    char *empty = druvo_cmark_to_pandoc_json(document);
    // Fatal, because the next line builds a string from the pointer.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(std::string(empty), document_of(""));
    std::free(empty);

    // The paragraph hangs in a real document, so the refusal below depends on the type of the node
    // passed, not on its being detached.
    cmark_node *paragraph = cmark_node_new(CMARK_NODE_PARAGRAPH);
    cmark_node_append_child(document, paragraph);
    EXPECT_EQ(druvo_cmark_to_pandoc_json(paragraph), nullptr);
    // Frees the paragraph as well, since it became the document's child; freeing it separately
    // would be a double free.
    cmark_node_free(document);
}

TEST(PandocJsonWriter, EscapesLikeJson) {
    EXPECT_EQ(druvo_json_escape(nullptr), nullptr);
    char *escaped = druvo_json_escape("\"\\\t\n\r\x01\x1f/\xC3\xA9\x7f");
    ASSERT_NE(escaped, nullptr);
    EXPECT_EQ(std::string(escaped), "\\\"\\\\\\t\\n\\r\\u0001\\u001F/\xC3\xA9\x7f");
    std::free(escaped);
}

// A block quote nested `depth` times around a paragraph, as JSON blocks.
std::string nested_quotes(int depth) {
    // Built with loops, so the depth costs the test no stack. A depth of 2 gives two openers, the
    // paragraph, then "]}" twice, once for each opener.
    std::string blocks;
    for (int i = 0; i < depth; ++i) blocks += R"({"t":"BlockQuote","c":[)";
    blocks += R"({"t":"Para","c":[{"t":"Str","c":"x"}]})";
    for (int i = 0; i < depth; ++i) blocks += "]}";
    return blocks;
}

TEST(PandocJsonWriter, DeepNestingIsWrittenWhole) {
    // Deep enough that code using a stack frame or more per level is likely to run out of stack.
    // The writer has to manage this depth, whereas the reader is expected to refuse it, as
    // NestingIsReadUpToACap shows.
    const int depth = 100'000;
    // The parentheses matter: they choose the constructor taking a count and a character. Each ">"
    // opens one more quote, so the line nests 100,000 quotes around a one-letter paragraph.
    const std::string markdown = std::string(depth, '>') + " x\n";
    // Both formats run, so the tree passes have to cope with the depth as well as the parser and
    // the writer.
    for (int format : {DRUVO_FORMAT_PANDOC_JSON_RAW, DRUVO_FORMAT_PANDOC_JSON}) {
        // EXPECT_TRUE on a comparison instead of EXPECT_EQ, so a failure does not print both
        // strings. Each level takes 25 characters, about 2.5 million for the whole text.
        EXPECT_TRUE(convert(markdown, DRUVO_MODE_COMMONMARK, format) ==
                    document_of(nested_quotes(depth)))
            << format;
    }
}

// The input is a whole JSON document, but the expectation holds only the blocks, as written again
// after reading. The two often differ, because the tree does not keep everything that Pandoc's
// JSON can say.
struct ReaderCase {
    const char *name;
    const char *json;
    // An empty string and nullptr mean different things: "" expects a document without blocks,
    // nullptr expects the reader to return no document at all.
    const char *blocks;  // written back out; nullptr when nothing is read
};

const ReaderCase kReaderCases[] = {
    {"inlines", R"j({"blocks":[{"t":"Para","c":[{"t":"Str","c":"a"},{"t":"SoftBreak","c":[]},{"t":"LineBreak","c":[]},{"t":"Emph","c":[{"t":"Strong","c":[{"t":"Str","c":"b"}]}]},{"t":"Code","c":[["i",["k"],[]],"x"]},{"t":"RawInline","c":["tex","\\a"]}]}]})j",
     R"j({"t":"Para","c":[{"t":"Str","c":"a"},{"t":"SoftBreak","c":[]},{"t":"LineBreak","c":[]},{"t":"Emph","c":[{"t":"Strong","c":[{"t":"Str","c":"b"}]}]},{"t":"Code","c":[["",[],[]],"x"]},{"t":"RawInline","c":["html","\\a"]}]})j"},
    {"white space, members in any order, other members skipped",
     " \n{ \"meta\" : {\"k\": [1, {\"t\": \"x\"}]}, \"blocks\" : [ { \"c\" : [ { \"x\": null, "
     "\"c\" : \"y\" , \"t\" : \"Str\" } ] , \"t\" : \"Para\" } ] , \"pandoc-api-version\" : "
     "[1,23,1] }",
     R"j({"t":"Para","c":[{"t":"Str","c":"y"}]})j"},
    {"headings: levels below 1 and above 6 are clamped",
     R"j({"blocks":[{"t":"Header","c":[0,["a",[],[]],[{"t":"Str","c":"z"}]]},{"t":"Header","c":[3,["",[],[]],[]]},{"t":"Header","c":[9,["",[],[]],[]]}]})j",
     R"j({"t":"Header","c":[1,["",[],[]],[{"t":"Str","c":"z"}]]},{"t":"Header","c":[3,["",[],[]],[]]},{"t":"Header","c":[6,["",[],[]],[]]})j"},
    {"rule and raw block of any format",
     R"j({"blocks":[{"t":"HorizontalRule","c":null},{"t":"RawBlock","c":["latex","\\newpage"]}]})j",
     R"j({"t":"HorizontalRule","c":[]},{"t":"RawBlock","c":["html","\\newpage"]})j"},
    {"code blocks", R"j({"blocks":[{"t":"CodeBlock","c":[["id",["py"],[["k","v"]]],"x = 1\n"]},{"t":"CodeBlock","c":[["",[],[]],""]},{"t":"CodeBlock","c":[["",[""],[]],"y"]}]})j",
     R"j({"t":"CodeBlock","c":[["",["py"],[]],"x = 1\n"]},{"t":"CodeBlock","c":[["",[],[]],""]},{"t":"CodeBlock","c":[["",[],[]],"y"]})j"},
    {"lists: both forms of the number style, starts out of range",
     R"j({"blocks":[{"t":"OrderedList","c":[[5,"Decimal","Period"],[[{"t":"Para","c":[]}],[]]]},{"t":"OrderedList","c":[[-2,{"t":"LowerAlpha"},{"t":"OneParen"}],[]]},{"t":"OrderedList","c":[[99999999999,"Decimal","Period"],[]]},{"t":"BulletList","c":[[{"t":"BulletList","c":[[]]}]]}]})j",
     R"j({"t":"OrderedList","c":[[5,{"t":"Decimal"},{"t":"Period"}],[[{"t":"Para","c":[]}],[]]]},{"t":"OrderedList","c":[[1,{"t":"Decimal"},{"t":"OneParen"}],[]]},{"t":"OrderedList","c":[[2147483647,{"t":"Decimal"},{"t":"Period"}],[]]},{"t":"BulletList","c":[[{"t":"BulletList","c":[[]]}]]})j"},
    {"block quote; div and span unwrapped",
     R"j({"blocks":[{"t":"BlockQuote","c":[{"t":"Div","c":[["d",["c"],[]],[{"t":"Para","c":[{"t":"Span","c":[["",[],[]],[{"t":"Str","c":"s"},{"t":"Emph","c":[]}]]}]},{"t":"HorizontalRule","c":[]}]]}]}]})j",
     R"j({"t":"BlockQuote","c":[{"t":"Para","c":[{"t":"Str","c":"s"},{"t":"Emph","c":[]}]},{"t":"HorizontalRule","c":[]}]})j"},
    {"math",
     R"j({"blocks":[{"t":"Para","c":[{"t":"Math","c":[{"t":"InlineMath"},"a<b"]},{"t":"Math","c":[{"t":"DisplayMath"},"x"]}]}]})j",
     R"j({"t":"Para","c":[{"t":"Math","c":[{"t":"InlineMath"},"a<b"]},{"t":"Math","c":[{"t":"DisplayMath"},"x"]}]})j"},
    {"unknown elements are nothing; Pandoc's Space, Quoted and Cite are text",
     R"j({"blocks":[{"t":"Mystery","c":[1,[2]]},{"t":"Para","c":[{"t":"Str","c":"a"},{"t":"Space"},{"t":"Quoted","c":[{"t":"DoubleQuote"},[{"t":"Str","c":"q"}]]},{"t":"Mystery"},{"t":"Cite","c":[[],[{"t":"Str","c":"@k"}]]}]}]})j",
     R"j({"t":"Para","c":[{"t":"Str","c":"a “q”@k"}]})j"},
    {"a note in a note, a note and math in a table cell",
     R"j({"blocks":[{"t":"Para","c":[{"t":"Note","c":[{"t":"Para","c":[{"t":"Str","c":"a"},{"t":"Note","c":[{"t":"Plain","c":[{"t":"Str","c":"b"}]}]}]}]}]},{"t":"Table","c":[["",[],[]],[null,[]],[[{"t":"AlignDefault"},{"t":"ColWidthDefault"}]],[["",[],[]],[[["",[],[]],[[["",[],[]],{"t":"AlignDefault"},1,1,[{"t":"Plain","c":[{"t":"Math","c":[{"t":"InlineMath"},"x"]},{"t":"Note","c":[{"t":"Para","c":[{"t":"Str","c":"c"}]}]}]}]]]]]],[],[["",[],[]],[]]]}]})j",
     R"j({"t":"Para","c":[{"t":"Note","c":[{"t":"Para","c":[{"t":"Str","c":"a"},{"t":"Note","c":[{"t":"Para","c":[{"t":"Str","c":"b"}]}]}]}]}]},{"t":"Table","c":[["",[],[]],[null,[]],[[{"t":"AlignDefault"},{"t":"ColWidthDefault"}]],[["",[],[]],[[["",[],[]],[[["",[],[]],{"t":"AlignDefault"},1,1,[{"t":"Plain","c":[{"t":"Math","c":[{"t":"InlineMath"},"x"]},{"t":"Note","c":[{"t":"Para","c":[{"t":"Str","c":"c"}]}]}]}]]]]]],[[["",[],[]],0,[],[]]],[["",[],[]],[]]]})j"},
    {"Pandoc's notes, tables and tight lists",
     R"j({"blocks":[{"t":"BulletList","c":[[{"t":"Plain","c":[{"t":"Str","c":"x"},{"t":"Note","c":[{"t":"Para","c":[{"t":"Str","c":"n"}]}]}]}]]},{"t":"Table","c":[["",[],[]],[null,[]],[[{"t":"AlignCenter"},{"t":"ColWidth","c":0.5}]],[["",[],[]],[]],[[["",[],[]],0,[],[[["",[],[]],[[["",[],[]],{"t":"AlignDefault"},1,1,[{"t":"Para","c":[{"t":"Str","c":"c"}]}]]]]]]],[["",[],[]],[]]]}]})j",
     R"j({"t":"BulletList","c":[[{"t":"Plain","c":[{"t":"Str","c":"x"},{"t":"Note","c":[{"t":"Para","c":[{"t":"Str","c":"n"}]}]}]}]]},{"t":"Table","c":[["",[],[]],[null,[]],[[{"t":"AlignCenter"},{"t":"ColWidthDefault"}]],[["",[],[]],[[["",[],[]],[[["",[],[]],{"t":"AlignCenter"},1,1,[]]]]]],[[["",[],[]],0,[],[[["",[],[]],[[["",[],[]],{"t":"AlignCenter"},1,1,[{"t":"Plain","c":[{"t":"Str","c":"c"}]}]]]]]]],[["",[],[]],[]]]})j"},
    {"string escapes: characters, surrogate pairs, lone surrogates",
     R"j({"blocks":[{"t":"Para","c":[{"t":"Str","c":"\u00e9\ud83d\ude00 \n\t\"\\\/\b\f\r\ud800x\udc00\u12"}]}]})j",
     R"j({"t":"Para","c":[{"t":"Str","c":"é😀 \n\t\"\\/\u0008\u000C\r�x��"}]})j"},
    {"reading ends at the first member without a comma",
     R"j({"blocks":[{"t":"HorizontalRule","c":[]}] "blocks":[{"t":"HorizontalRule","c":[]}]})j",
     R"j({"t":"HorizontalRule","c":[]})j"},
    {"an empty object is an empty document", "{}", ""},
    // Pandoc leaves "c" out of elements without content.
    {"an element without c", R"j({"blocks":[{"t":"Para","c":[{"t":"Str","c":"a"},{"t":"Space"},{"t":"SoftBreak"}]},{"t":"HorizontalRule"}]})j",
     R"j({"t":"Para","c":[{"t":"Str","c":"a "},{"t":"SoftBreak","c":[]}]},{"t":"HorizontalRule","c":[]})j"},
    {"an element without t", R"j({"blocks":[{"c":[]}]})j", nullptr},
    {"a leading [", R"j( [{"blocks":[]}])j", nullptr},
    {"classes make one info string", R"j({"blocks":[{"t":"CodeBlock","c":[["",["a","b"],[]],"x"]}]})j",
     R"j({"t":"CodeBlock","c":[["",["a b"],[]],"x"]})j"},
    {"a key that is no string", "{blocks:[]}", nullptr},
    {"a key without a colon", R"j({"blocks" []})j", nullptr},
    {"a string running to the end", R"j({"blocks":[{"t":"Str)j", nullptr},
    {"a block list not closed", R"j({"blocks":[{"t":"HorizontalRule","c":[]})j", nullptr},
    {"content of the wrong shape", R"j({"blocks":[{"t":"Header","c":"x"}]})j", nullptr},
};

TEST(PandocJsonReader, EachElementReadsBack) {
    for (const ReaderCase &row : kReaderCases) {
        // The choice is made before document_of is called, because its string_view parameter
        // cannot be built from a null pointer.
        EXPECT_EQ(reread(row.json), row.blocks != nullptr ? document_of(row.blocks) : "<NULL>")
            << row.name;
    }
    EXPECT_EQ(druvo_pandoc_json_to_cmark(nullptr), nullptr);
}

// The same with "c" before "t" at each level, as JSON with sorted keys has it.
std::string nested_quotes_content_first(int depth) {
    // Here the content of an element comes before the type that says how to read it, so the reader
    // cannot choose by type as it goes along. Each closer therefore carries the "t" member: for
    // depth 1 the text ends in ],"t":"BlockQuote"}.
    std::string blocks;
    for (int i = 0; i < depth; ++i) blocks += R"({"c":[)";
    blocks += R"({"c":[{"c":"x","t":"Str"}],"t":"Para"})";
    for (int i = 0; i < depth; ++i) blocks += R"(],"t":"BlockQuote"})";
    return blocks;
}

// The test fixes two points, not the cap itself: 500 quotes must be read and 100,000 must be
// refused. The cap may move between them without a change here.
TEST(PandocJsonReader, NestingIsReadUpToACap) {
    const std::string deep = document_of(nested_quotes(500));
    EXPECT_EQ(reread(deep), deep);
    // Compared with `deep` rather than with its own input, because the writer puts "t" first
    // whatever order was read.
    EXPECT_EQ(reread(document_of(nested_quotes_content_first(500))), deep);
    // Far past the cap: nothing is read, and nothing overflows.
    EXPECT_EQ(reread(document_of(nested_quotes(100'000))), "<NULL>");
    // The limit has to hold for this member order too, where the nesting is met before any type is
    // known.
    EXPECT_EQ(reread(document_of(nested_quotes_content_first(100'000))), "<NULL>");
}

TEST(PandocJsonReader, CodeTextKeepsItsFinalLineFeedThroughARoundTrip) {
    // The writer drops one line feed and the reader gives it back, so a
    // document read back renders as it did.
    const std::string markdown = "```\na\n\n```\n";
    // The blank line makes the code text "a\n\n". The JSON carries "a\n", and reading it must
    // restore the second line feed.
    const std::string json = convert(markdown, DRUVO_MODE_COMMONMARK, DRUVO_FORMAT_PANDOC_JSON);
    // If the reader did not give the line feed back, the writer would drop another one and this
    // second JSON would hold just "a".
    EXPECT_EQ(reread(json), json);
    cmark_node *document = druvo_pandoc_json_to_cmark(json.c_str());
    ASSERT_NE(document, nullptr);
    // Looks at the tree itself, which the comparison above sees only through the writer. The
    // literal belongs to the node, so it is checked before the document is freed.
    EXPECT_STREQ(cmark_node_get_literal(cmark_node_first_child(document)), "a\n\n");
    cmark_node_free(document);
}

// Pandoc reads every written example and renders its structure.
TEST(PandocJsonWriter, PandocReadsEveryExample) {
    const auto peers = druvo::testing::pandoc_peers();
    if (!peers.pandoc_missing.empty()) {
        // FAIL and GTEST_SKIP both return from the test. Where the peer is required the failure
        // comes first, so a missing Pandoc cannot pass there as a skip.
        if (peers.required) FAIL() << peers.pandoc_missing;
        GTEST_SKIP() << peers.pandoc_missing;
    }
    std::string input;
    for (const WriterCase &row : kWriterCases) {
        // A NUL goes between documents, not after the last. It cannot occur inside one, since
        // convert copies a C string, and no result is empty, so an empty `input` means the first
        // row.
        if (!input.empty()) input += '\0';
        input += convert(row.markdown, row.mode, DRUVO_FORMAT_PANDOC_JSON_RAW);
    }
    // All the examples go through a single Pandoc process, saving a start of Node.js for each row.
    const test_support::ToolRun run = test_support::run_program(
        peers.node.c_str(), {peers.pandoc_script, "--each", "json", "html"}, input);
    ASSERT_EQ(run.status, 0) << run.err;
    // Warnings count as failures too, even when the exit status is 0.
    EXPECT_EQ(run.err, "");
    std::vector<std::string> outputs;
    size_t start = 0;
    // Each output must end in a NUL: "A\0B\0" gives "A" and "B", and the search from the end then
    // finds nothing and stops. Text after the last NUL is not collected.
    for (size_t end; (end = run.out.find('\0', start)) != std::string::npos; start = end + 1) {
        outputs.push_back(run.out.substr(start, end - start));
    }
    // Fatal, because the loop below pairs outputs with rows by index. One output too many would
    // read past the table, and one too few would match rows with the wrong HTML.
    ASSERT_EQ(outputs.size(), std::size(kWriterCases)) << run.out;
    for (size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_NE(outputs[i].find(kWriterCases[i].pandoc_html), std::string::npos)
            << kWriterCases[i].name << ":\n" << outputs[i];
    }
}

// Pandoc reads what the engine writes of real documents (the example, the
// structure fixtures, one of tables, nested lists, footnotes, math and
// escapes), in every mode, without a complaint.
TEST(PandocJsonWriter, PandocReadsRealDocuments) {
    const auto peers = druvo::testing::pandoc_peers();
    if (!peers.pandoc_missing.empty()) {
        if (peers.required) FAIL() << peers.pandoc_missing;
        GTEST_SKIP() << peers.pandoc_missing;
    }
    // Found from this source file's own path, two directories up from tests/engine. If the
    // compiler was given a relative path, the test depends on the directory it runs in.
    const std::filesystem::path root = std::filesystem::path(__FILE__).parent_path() / ".." / "..";
    const std::filesystem::path structure = root / "tests" / "fixtures" / "structure";
    std::string input;
    size_t count = 0;
    for (const std::filesystem::path &path :
         {root / "examples" / "welcome.md", structure / "quarto_report.md",
          structure / "multimarkdown.md", structure / "kramdown.md",
          root / "tests" / "fixtures" / "writers" / "roundtrip.md"}) {
        // Binary mode keeps the bytes as they are, without translating line ends.
        std::ifstream file(path, std::ios::binary);
        // A missing fixture stops the test here; otherwise an empty text would be converted and
        // prove nothing.
        ASSERT_TRUE(file.good()) << path;
        std::stringstream text;
        text << file.rdbuf();
        // Each file runs in all five modes, including those it was not written for, which gives 25
        // documents with 24 separators between them.
        for (int mode : {DRUVO_MODE_GFM, DRUVO_MODE_MULTIMARKDOWN, DRUVO_MODE_KRAMDOWN,
                         DRUVO_MODE_UNIFIED, DRUVO_MODE_QUARTO}) {
            if (count++ > 0) input += '\0';
            // A failed conversion is not filtered out: its "<NULL>" goes into the input, where it
            // is not JSON that Pandoc can read.
            input += convert(text.str(), mode, DRUVO_FORMAT_PANDOC_JSON);
        }
    }
    // The HTML is not looked at here. The exit status and the error output alone decide, so this
    // test shows that Pandoc accepts the JSON, not that the structure is right.
    const test_support::ToolRun run = test_support::run_program(
        peers.node.c_str(), {peers.pandoc_script, "--each", "json", "html"}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

}  // namespace
