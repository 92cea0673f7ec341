// Raw blocks and inline raw code: the text pass, and whole conversions in the
// Quarto flavour.
#include <gtest/gtest.h>

#include <string>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"
#include "generated_text.h"

namespace {

// Reported in place of a null result, meaning the pass found nothing to rewrite. One row of the
// inline test spells this text out instead of using the constant, so the two must change together.
const std::string kUnchanged = "(unchanged)";

// Calls the text pass alone. `unsafe` decides whether content in the html format is copied bare or
// put between the raw comments; the other formats are wrapped with either value.
std::string raw(const std::string &text, bool unsafe) {
    druvo::CString out(druvo_preprocess_raw_content(text.c_str(), unsafe));
    return out ? std::string(out.get()) : kUnchanged;
}

// A block closes at a line of backticks at least as long as its opener and followed by nothing but
// blanks: four backticks are not closed by three, and "```js" closes nothing. The format name may
// have up to 63 characters, so the rows with 63 and 64 pin both sides of that limit. An opener
// that fails any rule leaves the text as it was, and the result is null.
TEST(RawContent, BlocksPassHtmlOnlyWithUnsafeHtmlAndWrapEverythingElse) {
    const struct {
        const char *name;
        std::string text;
        bool unsafe;
        std::string expected;
    } cases[] = {
        {"html with unsafe html", "a\n\n```{=html}\n<b>x</b>\n```\n\nb\n", true,
         "a\n\n<b>x</b>\n\nb\n"},
        {"html in any case, bare form, longer fence", "````=HTML\n<i>\n````\n", true, "<i>\n"},
        {"html without unsafe html is wrapped", "```{=html}\n<b>x</b>\n```\n", false,
         "<!-- raw format=html -->\n<b>x</b>\n<!-- /raw -->\n"},
        {"latex is wrapped even with unsafe html", "```{=latex}\n\\newpage\n```\n", true,
         "<!-- raw format=latex -->\n\\newpage\n<!-- /raw -->\n"},
        {"closing fence longer, with blanks, at the end of the text", "```{=tex}\nx\n`````  \t",
         true, "<!-- raw format=tex -->\nx\n<!-- /raw -->\n"},
        {"empty content", "```{=typst}\n```\n", true,
         "<!-- raw format=typst -->\n<!-- /raw -->\n"},
        {"a shorter fence inside does not close", "````{=html}\n```\n<b>\n````\n", true,
         "```\n<b>\n"},
        {"a fence line with info does not close", "```{=html}\n```js\n```\n", true, "```js\n"},
        {"indent kept on the comments", "- item\n\n  ```{=latex}\n  \\x\n  ```\n", false,
         "- item\n\n  <!-- raw format=latex -->\n  \\x\n  <!-- /raw -->\n"},
        {"CRLF lines", "```{=html}\r\n<b>\r\n```\r\nafter\r\n", true, "<b>\r\nafter\r\n"},
        {"unclosed stays a code fence", "```{=html}\n<b>x</b>\n", true, kUnchanged},
        {"format with other text", "```{=html} x\n<b>\n```\n", true, kUnchanged},
        {"format with a bad character", "```{=ht.ml}\n<b>\n```\n", true, kUnchanged},
        {"format of 64 characters", "```{=" + std::string(64, 'a') + "}\nx\n```\n", true,
         kUnchanged},
        {"format of 63 characters", "```{=" + std::string(63, 'a') + "}\nx\n```\n", true,
         "<!-- raw format=" + std::string(63, 'a') + " -->\nx\n<!-- /raw -->\n"},
        {"inside a backtick fence", "````\n```{=html}\n<b>\n```\n````\n", true, kUnchanged},
        {"inside a tilde fence", "~~~\n```{=html}\n<b>\n```\n~~~\n", true, kUnchanged},
        {"two tildes are no fence", "~~~{=html}\n<b>\n~~~\n", true, kUnchanged},
    };
    for (const auto &c : cases) EXPECT_EQ(raw(c.text, c.unsafe), c.expected) << c.name;
}

// Unlike blocks, inline content gets its comments on the same line, with no line ends added.
// Blanks between the span and a braced marker are dropped, and one blank of padding on each side
// of the content goes too, so "`` <br> ``{=html}" gives `<br>`. A bare `=html` counts only after a
// fence, not after a code span.
TEST(RawContent, InlineCodeFollowedByAFormat) {
    const struct {
        const char *name;
        std::string text;
        bool unsafe;
        std::string expected;
    } cases[] = {
        {"html with unsafe html", "A `<b>`{=html} word.", true, "A <b> word."},
        {"html without unsafe html", "A `<b>`{=html} word.", false,
         "A <!-- raw format=html --><b><!-- /raw --> word."},
        {"other format, blanks before the marker", "See `\\LaTeX` \t{=latex} now", true,
         "See <!-- raw format=latex -->\\LaTeX<!-- /raw --> now"},
        {"a bare marker after a code span is prose", "set `timeout`=30 or `x` =html", true,
         "(unchanged)"},
        {"double backticks and padding", "x ``a`b``{=html} y", true, "x a`b y"},
        {"padding of one blank on each side", "`` <br> ``{=html}", true, "<br>"},
        {"plain code span", "`code` and {=html}", true, kUnchanged},
        {"escaped backtick opens nothing", "\\`a`{=html}", true, kUnchanged},
        {"unclosed code span", "`a {=html}", true, kUnchanged},
        {"second span of a line", "`a` and `<i>`{=html}", true, "`a` and <i>"},
        {"span over a line end", "`a\nb`{=html}", true, "a\nb"},
        {"inside a fence", "```\n`<b>`{=html}\n```\n", true, kUnchanged},
        {"after a fence", "```\nx\n```\n`<b>`{=html}\n", true, "```\nx\n```\n<b>\n"},
        {"unterminated brace", "`<b>`{=html", true, kUnchanged},
    };
    for (const auto &c : cases) EXPECT_EQ(raw(c.text, c.unsafe), c.expected) << c.name;
}

TEST(RawContent, NothingToDo) {
    EXPECT_EQ(druvo_preprocess_raw_content(nullptr, true), nullptr);
    // These texts each hold some part of the syntax, or nothing, but no complete raw block or
    // span: `=` alone, a fence without a format, a span followed by `= 1`, a marker with no span
    // before it.
    for (const char *text : {"", "a = b\n", "```\ncode = 1\n```\n", "`x` = 1", "{=html}"}) {
        EXPECT_EQ(raw(text, true), kUnchanged) << text;
    }
}

TEST(RawContent, ManyRawFencesAndSpansStayLinear) {
    // Every other opener looks for a closing line of four backticks, and only
    // shorter ones follow (each opener in between closes the code fence that
    // the failed one left open).
    const std::string fences = test_support::repeat("````{=html}\n```\n```\n", 50000);
    // The text has 150000 lines, so a search to the end for each unmatched opener would be
    // quadratic. Nothing here measures time; such a slowdown would show only as a very long run.
    EXPECT_EQ(raw(fences, true), kUnchanged);
    const std::string spans = test_support::repeat("`a`{=html}", 50000);
    // Each repeat shrinks to its one letter with nothing between them, so the scan has to resume
    // directly behind each marker.
    EXPECT_EQ(raw(spans, true), std::string(50000, 'a'));
}

TEST(RawContent, QuartoConversion) {
    const druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    EXPECT_EQ(druvo::testing::convert("```{=html}\n<div class=\"x\">raw</div>\n```\n", options),
              "<div class=\"x\">raw</div>\n");
    // The two comments are HTML blocks that end on their own lines, so the text between them is
    // still read as Markdown and becomes a paragraph.
    EXPECT_EQ(druvo::testing::convert("```{=latex}\n\\newpage\n```\n", options),
              "<!-- raw format=latex -->\n<p>\\newpage</p>\n<!-- /raw -->\n");
    EXPECT_EQ(druvo::testing::convert("Text `<kbd>K</kbd>`{=html}.\n", options),
              "<p>Text <kbd>K</kbd>.</p>\n");

    druvo_options unified = druvo_options_for_mode(DRUVO_MODE_UNIFIED);
    // With the flavour's own settings the fence is ordinary code: its info string becomes the
    // `lang` value and the content is escaped.
    EXPECT_EQ(druvo::testing::convert("```{=html}\n<b>x</b>\n```\n", unified),
              "<pre lang=\"{=html}\"><code>&lt;b&gt;x&lt;/b&gt;\n</code></pre>\n");
    unified.quarto_extensions = true;
    unified.quarto_raw = true;
    // `<b>` does not open an HTML block when text follows it on the line, so the passed-through
    // content lands in a paragraph, unlike the `<div>` above.
    EXPECT_EQ(druvo::testing::convert("```{=html}\n<b>x</b>\n```\n", unified), "<p><b>x</b></p>\n");
}

}  // namespace
