// Diagram fences, the test for a drawn diagram and the script tag that a
// standalone page gets for it.
#include <gtest/gtest.h>

#include <string>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"
#include "generated_text.h"

namespace {

// Checks which fenced blocks turn into diagram elements, first by calling the pass alone and then
// through whole conversions. The direct tests go through `diagrams`, which maps a null result to
// `kUnchanged`, so one string comparison covers both rewritten and untouched input. The conversion
// tests start from the Quarto options and show what the fences become in finished HTML. On a
// standalone page they also count the script tag, which depends on whether the page holds a
// diagram and on the scripts it already lists.
const std::string kUnchanged = "(unchanged)";

// The result is copied into a `std::string` before `out` goes out of scope, so callers never hold
// a pointer into the pass's buffer.
std::string diagrams(const std::string &text, bool unsafe = true) {
    druvo::CString out(druvo_preprocess_quarto_diagrams(text.c_str(), unsafe));
    return out ? std::string(out.get()) : kUnchanged;
}

TEST(QuartoDiagrams, FencesBecomePreElements) {
    // A closing fence must be at least as long as its opener: five backticks close a fence of
    // four, while three inside a fence of four are content. The rows from "unclosed" on must come
    // back untouched.
    const struct {
        const char *name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"mermaid", "```mermaid\ngraph TD\n  A-->B\n```\n",
         "<pre class=\"mermaid\">\ngraph TD\n  A--&gt;B\n</pre>\n"},
        // The scripts read the element's text: escaped, it is the source as
        // written, and no tag in it reaches the page.
        {"braced dot, content escaped", "```{dot}\ndigraph { a -> b; \"<x>\" }\n```\n",
         "<pre class=\"graphviz\">\ndigraph { a -&gt; b; &quot;&lt;x&gt;&quot; }\n</pre>\n"},
        {"annotations and a closing tag in the source",
         "```mermaid\nclass A {\n  <<service>>\n}\n</pre><img src=x>\n```\n",
         "<pre class=\"mermaid\">\nclass A {\n  &lt;&lt;service&gt;&gt;\n}\n&lt;/pre&gt;&lt;img src=x&gt;\n</pre>\n"},
        {"class form, any case, blanks, longer closing fence",
         "text\n\n```` { .GraphViz } \ng\n`````\t\nafter\n",
         "text\n\n<pre class=\"graphviz\">\ng\n</pre>\nafter\n"},
        {"closing fence without a line end", "```Mermaid\npie\n```",
         "<pre class=\"mermaid\">\npie\n</pre>\n"},
        {"empty diagram", "```mermaid\n```\n", "<pre class=\"mermaid\">\n</pre>\n"},
        {"indent kept on the tags", "- a\n\n  ```mermaid\n  pie\n  ```\n",
         "- a\n\n  <pre class=\"mermaid\">\n  pie\n  </pre>\n"},
        {"shorter fence inside", "````mermaid\n```\n````\n",
         "<pre class=\"mermaid\">\n```\n</pre>\n"},
        {"unclosed", "```mermaid\ngraph\n", kUnchanged},
        {"a raw block is not a diagram", "```{=mermaid}\nx\n```\n", kUnchanged},
        {"other languages", "```python\nx\n```\n```mermaid-js\nx\n```\n", kUnchanged},
        {"info with more words", "```mermaid title\nx\n```\n", kUnchanged},
        {"in a code sample", "````markdown\n```mermaid\nx\n```\n````\n", kUnchanged},
        {"in a tilde sample", "~~~\n```dot\nx\n```\n~~~\n", kUnchanged},
        {"not at a line start", "a ```mermaid\nx\n```\n", kUnchanged},
    };
    // `EXPECT_EQ` lets the loop go on after a failure, so one run reports each failing row by its
    // name.
    for (const auto &c : cases) EXPECT_EQ(diagrams(c.text), c.expected) << c.name;
}

TEST(QuartoDiagrams, OnlyWithUnsafeHtml) {
    EXPECT_EQ(diagrams("```mermaid\nx\n```\n", false), kUnchanged);
    // Called directly because `diagrams` takes a string and would hide the null result behind
    // `kUnchanged`.
    EXPECT_EQ(druvo_preprocess_quarto_diagrams(nullptr, true), nullptr);

    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    options.unsafe = false;
    // With the pass out of play, the fence is an ordinary code block, so the language ends up in
    // `lang` and the source in `code`.
    EXPECT_EQ(druvo::testing::convert("```mermaid\ngraph\n```\n", options),
              "<pre lang=\"mermaid\"><code>graph\n</code></pre>\n");
}

TEST(QuartoDiagrams, ManyUnclosedDiagramFencesStayLinear) {
    // As with raw blocks: every other opener searches, and no closer is long enough.
    const std::string text = test_support::repeat("````mermaid\n```\n```\n", 50000);
    // The input is 50000 times 20 bytes, about one megabyte. Only the result is asserted; a search
    // to the end from each opener would show as run time.
    EXPECT_EQ(diagrams(text), kUnchanged);
}

TEST(QuartoDiagrams, MermaidDetectionAndScriptTag) {
    EXPECT_TRUE(druvo_html_has_mermaid_diagram("<pre class=\"mermaid\">x</pre>"));
    // A code sample in the mermaid language is not a drawn diagram, so it must not make a page
    // load the script.
    EXPECT_FALSE(druvo_html_has_mermaid_diagram("<code class=\"language-mermaid\">"));
    EXPECT_FALSE(druvo_html_has_mermaid_diagram(nullptr));
    EXPECT_STREQ(druvo_mermaid_script_tag(),
                 "<script src=\"https://cdn.jsdelivr.net/npm/mermaid@10/dist/mermaid.min.js\">"
                 "</script>");
}

TEST(QuartoDiagrams, QuartoConversion) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    EXPECT_EQ(druvo::testing::convert("```{dot}\ndigraph { a -> b }\n```\n", options),
              "<pre class=\"graphviz\">\ndigraph { a -&gt; b }\n</pre>\n");
    EXPECT_EQ(druvo::testing::convert("```{.mermaid}\npie\n```\n", options),
              "<pre class=\"mermaid\">\npie\n</pre>\n");

    const std::string tag = druvo_mermaid_script_tag();
    const std::string diagram =
        "# Flow\n\n```mermaid\ngraph TD\nA-->B\n```\n\n```mermaid\npie\n```\n";
    // Two diagrams share one page here, so a count of one shows that the tag is added per page and
    // not per diagram.
    options.standalone = true;
    const std::string page = druvo::testing::convert(diagram, options);
    EXPECT_EQ(test_support::count(page, tag), 1u) << page;
    EXPECT_EQ(test_support::count(druvo::testing::convert("# Plain\n", options), "mermaid"), 0u);

    // The list ends with a null pointer. `options` only points at it, so the array has to outlive
    // the conversion.
    const char *scripts[] = {"<script src=\"local/mermaid.js\"></script>", nullptr};
    options.scripts = scripts;
    const std::string with_own = druvo::testing::convert(diagram, options);
    EXPECT_EQ(test_support::count(with_own, tag), 0u);
    EXPECT_EQ(test_support::count(with_own, scripts[0]), 1u);
}

}  // namespace
