// Attribute blocks on fenced code: the text pass that parks them in a comment
// above the fence, the HTML pass that moves them onto the rendered block, and
// whole conversions in the modes that run both.
#include <gtest/gtest.h>

#include <string>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

// Stands for a null result from either pass, which reports that nothing was rewritten. A row can
// then tell that case from an output that is merely empty or equal to its input.
const std::string kUnchanged = "(unchanged)";

// Runs the text pass alone, with no parser behind it. A result is copied into a std::string while
// the holder of the C string still exists, so the comparison does not depend on that buffer's
// lifetime.
std::string park(const std::string &text) {
    druvo::CString out(druvo_preprocess_code_fence_attrs(text.c_str()));
    return out ? std::string(out.get()) : kUnchanged;
}

std::string restore(const std::string &html) {
    druvo::CString out(druvo_postprocess_code_fence_attrs_html(html.c_str()));
    return out ? std::string(out.get()) : kUnchanged;
}

// Spells the comment that one pass writes and the other reads. Callers give the attribute list its
// own trailing space, and another is added here, so two spaces stand before the comment's end. The
// newline puts the fence on a line of its own.
std::string parked(const std::string &attributes) {
    return "<!-- druvo-code-fence-attrs " + attributes + " -->\n";
}

// Expected strings are compared whole, so the rows fix the order too: the id comes before keyed
// attributes even where the source names it later, as in title='...' #x. Ids collapse to the last
// one, but line-number keys do not: linenos=YES and a bare line_numbers give data-linenos twice,
// and linenos=0 adds nothing.
TEST(CodeFenceAttributes, TextPassParksAttributesAndKeepsTheLanguage) {
    // A language alone is enough for a rewrite: {.python} changes the fence and writes no comment.
    // {linenos=false} yields neither language nor attribute, so the pass returns null and the
    // braces stay.
    const struct {
        const char *name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"language, line numbers, id and file name",
         "```{.ruby .numberLines #ex filename=\"a.rb\"}\nputs 1\n```\n",
         parked("data-linenos=\"true\" id=\"ex\" data-filename=\"a.rb\" ") + "```ruby\nputs 1\n```\n"},
        {"classes after the language", "```{.r .fold .wide}\nx\n```\n",
         parked("class=\"fold wide\" ") + "```r\nx\n```\n"},
        {"a line-number class before the language", "```{.line-numbers .py}\n```\n",
         parked("data-linenos=\"true\" ") + "```py\n```\n"},
        {"language alone needs no comment", "```{.python}\nx\n```\n", "```python\nx\n```\n"},
        {"id without language", "```{#only}\n```\n", parked("id=\"only\" ") + "```\n```\n"},
        {"a later id replaces an earlier one", "```{#a .c #b}\n```\n",
         parked("id=\"b\" ") + "```c\n```\n"},
        {"other keys get data-, data- keys and file name keep theirs",
         "```{.sh style=\"color: red\" data-x=1 FileName='run.sh'}\n```\n",
         parked("data-style=\"color: red\" data-x=\"1\" data-filename=\"run.sh\" ") + "```sh\n```\n"},
        {"line-number keys: true values and a bare key",
         "```{.c linenos=YES line_numbers linenos=0}\n```\n",
         parked("data-linenos=\"true\" data-linenos=\"true\" ") + "```c\n```\n"},
        {"a false line-number key leaves the fence", "```{linenos=false}\nx\n```\n", kUnchanged},
        {"a bare word first is the language, as a cell writes it",
         "```{python}\n#| echo: false\nx\n```\n", "```python\n#| echo: false\nx\n```\n"},
        {"a cell's language with options between commas",
         "```{r, echo=FALSE, fig.cap=\"A, b\"}\n```\n",
         parked("data-echo=\"FALSE\" data-fig.cap=\"A, b\" ") + "```r\n```\n"},
        {"a cell's language and a file name", "```{python filename=\"a.py\"}\n```\n",
         parked("data-filename=\"a.py\" ") + "```python\n```\n"},
        {"a diagram cell keeps its name for the diagram pass", "```{dot}\ndigraph{}\n```\n",
         "```dot\ndigraph{}\n```\n"},
        {"double braces show a cell as written", "```{{python}}\nx\n```\n", kUnchanged},
        {"a bare word among attributes is skipped", "```{.py echo #id}\n```\n",
         parked("id=\"id\" ") + "```py\n```\n"},
        {"raw block", "```{=html}\n<b>x</b>\n```\n", kUnchanged},
        {"info not starting with a brace", "```python {.x}\n```\n", kUnchanged},
        {"fence inside a longer fence is code",
         "````\n```{.py #x}\n````\n", kUnchanged},
        {"fence inside a tilde fence is code", "~~~\n```{.py #x}\n~~~\n", kUnchanged},
        {"closing fence is not examined", "```\nx\n```{.py #x}\n", kUnchanged},
        {"second fence after a closed one",
         "```\na\n```\n\n````{.py #x}   \nb\n````\n",
         "```\na\n```\n\n" + parked("id=\"x\" ") + "````py\nb\n````\n"},
        {"indent and line ending kept", "- item\n\n  ```{.py #x}\r\n  a\r\n  ```\r\n",
         "- item\n\n  " + parked("id=\"x\" ") + "  ```py\r\n  a\r\n  ```\r\n"},
        {"quoted values with escapes and a brace",
         "```{.py title='it\\'s }' #x note=\"say \\\"hi\\\" in c:\\\\d \\n\"}\n```\n",
         parked("id=\"x\" data-title=\"it's }\" data-note=\"say &quot;hi&quot; in c:\\d \\n\" ") +
             "```py\n```\n"},
        {"an unterminated quote gives no value", "```{.py #x title=\"open}\n```\n",
         parked("id=\"x\" ") + "```py\n```\n"},
        {"no fence", "Text with {braces}.\n", kUnchanged},
        {"fence without a brace line", "```py\nx = {1}\n```\n", kUnchanged},
        {"empty", "", kUnchanged},
    };
    for (const auto &c : cases) EXPECT_EQ(park(c.text), c.expected) << c.name;
}

// Attribute values and names come from the document: nothing in them may end
// the comment early or add an attribute of its own.
TEST(CodeFenceAttributes, TextPassEscapesValuesAndDropsUnwritableKeys) {
    // Values can be escaped, names cannot: the id a"b is kept as a&quot;b, while the key a"b is
    // dropped with its value. Text that already is an entity is escaped again, &amp; becoming
    // &amp;amp;, so it still reads as typed. The long key is cut with its data- prefix counted in:
    // 5 + 122 = 127 characters.
    const struct {
        const char *name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"comment end in a value", "```{.py note=\"a --> b\"}\n```\n",
         parked("data-note=\"a --&gt; b\" ") + "```py\n```\n"},
        {"quotes and ampersands", "```{.py #a\"b .c&d t='x\"<y>&amp;'}\n```\n",
         parked("class=\"c&amp;d\" id=\"a&quot;b\" data-t=\"x&quot;&lt;y&gt;&amp;amp;\" ") +
             "```py\n```\n"},
        {"keys that are no attribute name",
         "```{.py a\"b=1 x<y=2 data-q'=3 ok=4}\n```\n", parked("data-ok=\"4\" ") + "```py\n```\n"},
        {"a long key is cut to the name limit",
         "```{.py " + std::string(200, 'k') + "=v}\n```\n",
         parked("data-" + std::string(122, 'k') + "=\"v\" ") + "```py\n```\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(park(c.text), c.expected) << c.name;
}

// What is removed depends on what follows the comment. Blanks and a paragraph opener before the
// block go with it; with other content between, only the comment goes and its newline stays, hence
// the leading "\n" in those rows. When the block is too far away the attributes are lost, but the
// comment must still not reach the page.
TEST(CodeFenceAttributes, HtmlPassMovesParkedTextOntoTheBlock) {
    const std::string comment = parked("id=\"x\" data-linenos=\"true\" ");
    // What follows "<pre" when the tag has no attributes yet: the parked list goes in as it
    // stands, so its trailing space shows before the ">". Rows where the tag already has
    // attributes expect a merged list without that space.
    const std::string moved = " id=\"x\" data-linenos=\"true\" >";
    const struct {
        const char *name;
        std::string html;
        std::string expected;
    } cases[] = {
        {"pre", "<p>a</p>\n" + comment + "<pre><code class=\"language-py\">x\n</code></pre>\n",
         "<p>a</p>\n<pre" + moved + "<code class=\"language-py\">x\n</code></pre>\n"},
        // A tag with attributes of its own holds each name once: classes
        // are joined, the author's id wins.
        {"highlighter wrapper before its pre",
         comment + "<div class=\"highlight\"><pre>x</pre></div>",
         "<div class=\"highlight\" id=\"x\" data-linenos=\"true\"><pre>x</pre></div>"},
        {"source code wrapper", comment + "<div class=\"sourceCode\" id=\"c\"><pre>x</pre></div>",
         "<div class=\"sourceCode\" id=\"x\" data-linenos=\"true\"><pre>x</pre></div>"},
        {"classes joined with the wrapper's",
         parked("class=\"fold wide\" ") + "<div class=\"highlight\"><pre>x</pre></div>",
         "<div class=\"highlight fold wide\"><pre>x</pre></div>"},
        {"paragraph opener and blanks skipped", comment + "\n<p>  <pre>x</pre>",
         "<pre" + moved + "x</pre>"},
        {"other content before the block is kept", comment + "<span>t</span><pre>x</pre>",
         "\n<span>t</span><pre" + moved + "x</pre>"},
        {"a longer element name is no pre", comment + "<preview>a</preview><pre>x</pre>",
         "\n<preview>a</preview><pre" + moved + "x</pre>"},
        {"block too far away: only the comment goes",
         comment + "<p>" + std::string(600, 'a') + "</p><pre>x</pre>",
         "\n<p>" + std::string(600, 'a') + "</p><pre>x</pre>"},
        {"no block at all", "<p>a</p>\n" + comment, "<p>a</p>\n\n"},
        {"two blocks", comment + "<pre>1</pre>\n" + parked("id=\"y\" ") + "<pre>2</pre>",
         "<pre" + moved + "1</pre>\n<pre id=\"y\" >2</pre>"},
        {"no parking comment", "<pre>x</pre><!-- other -->", kUnchanged},
    };
    // The row with two blocks checks the pairing: id x must land on the first pre and id y on the
    // second, so a pass that stopped after one comment would fail it.
    for (const auto &c : cases) EXPECT_EQ(restore(c.html), c.expected) << c.name;
}

std::string convert(const std::string &markdown, const druvo_options &options) {
    return druvo::testing::convert(markdown, options);
}

// The first <pre> tag of the HTML, as written.
std::string pre_tag(const std::string &html) {
    // The tag is taken to end at the first ">", which works because the values write that
    // character as &gt;. If none follows, npos + 1 wraps to 0 and the length becomes huge, which
    // substr cuts off at the end of the text.
    const size_t start = html.find("<pre");
    if (start == std::string::npos) return "(no pre)";
    return html.substr(start, html.find('>', start) + 1 - start);
}

// Takes one block through both passes with the parser between them, so the parked comment has to
// survive parsing. The renderer's own lang attribute comes first in the tag and the parked ones
// are merged in after it.
TEST(CodeFenceAttributes, QuartoConversionPutsAttributesOnTheCodeBlock) {
    const std::string html =
        convert("Intro\n\n```{.python #calc .small filename=\"calc.py\" note=\"a --> b\"}\n"
                "print(1)\n```\n\nAfter\n",
                druvo_options_for_mode(DRUVO_MODE_QUARTO));
    EXPECT_EQ(pre_tag(html),
              "<pre lang=\"python\" class=\"small\" id=\"calc\" data-filename=\"calc.py\" "
              "data-note=\"a --&gt; b\">");
    // The comment is internal and must be gone from the page. The paragraph after the fence must
    // still be a paragraph: a fence damaged by the text pass could swallow it as code.
    EXPECT_EQ(html.find("druvo-code-fence-attrs"), std::string::npos) << html;
    EXPECT_NE(html.find("<p>After</p>"), std::string::npos) << html;
}

// An executable cell is a code block of its language, highlighted like one;
// its option lines are its text.
TEST(CodeFenceAttributes, QuartoCellsAreCodeInTheirLanguage) {
    const druvo_options quarto = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    const std::string cell = convert("```{python}\n#| echo: false\nprint(1)\n```\n", quarto);
    // Compares the whole output and not just the tag, so a cell cannot differ anywhere from the
    // same block under a plain python fence.
    EXPECT_EQ(cell, convert("```python\n#| echo: false\nprint(1)\n```\n", quarto));
    EXPECT_EQ(pre_tag(cell), "<pre lang=\"python\">");
    EXPECT_NE(cell.find("#| echo: false"), std::string::npos) << cell;
    druvo_options classes = quarto;
    classes.github_pre_lang = false;
    EXPECT_NE(convert("```{python}\nx\n```\n", classes).find("class=\"language-python\""),
              std::string::npos);
}

// Checks the switches from both sides: unified mode moves the id only once the two Quarto options
// are set, and Quarto mode stops moving it when quarto_code_attrs is cleared.
TEST(CodeFenceAttributes, RunsOnlyWithQuartoPassesAndItsOption) {
    const std::string markdown = "```{.python #calc}\nx\n```\n";
    const std::string moved = "<pre lang=\"python\" id=\"calc\">";

    druvo_options unified = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    EXPECT_NE(pre_tag(convert(markdown, unified)), moved);
    unified.quarto_extensions = true;
    unified.quarto_code_attrs = true;
    EXPECT_EQ(pre_tag(convert(markdown, unified)), moved);

    druvo_options quarto = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    quarto.quarto_code_attrs = false;
    EXPECT_NE(pre_tag(convert(markdown, quarto)), moved);
}

}  // namespace
