// Cross references marked in the HTML, outside tags and code.
#include <gtest/gtest.h>

#include <string>

#include "passes/block_extensions.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"
#include "generated_text.h"

namespace {

// Stands for a null result, which is how the pass reports that it rewrote nothing. A row expecting
// this text therefore checks for null, not for a copy of its input.
const std::string kUnchanged = "(unchanged)";

// Runs the pass alone, without a conversion around it. `CString` holds the returned buffer, so the
// text is copied into a `std::string` before `out` goes out of scope.
std::string xrefs(const std::string &html) {
    druvo::CString out(druvo_postprocess_quarto_xrefs_html(html.c_str()));
    return out ? std::string(out.get()) : kUnchanged;
}

std::string span(const std::string &reference) {
    return "<span class=\"quarto-xref\">" + reference + "</span>";
}

// A label ends before its trailing punctuation but keeps at least one character: `@tbl-x:?!` marks
// `@tbl-x`, while `@eq-:` is marked whole. What stands before the `@` matters too: a letter, digit
// or address sign there means a mail address, and the bytes `\xC3\xA9` (é in UTF-8) count as such
// a letter.
TEST(QuartoXrefs, ReferencesInText) {
    const struct {
        const char *name;
        std::string html;
        std::string expected;
    } cases[] = {
        {"trailing full stop", "<p>See @fig-plot.</p>", "<p>See " + span("@fig-plot") + ".</p>"},
        {"every prefix", "@sec-a @tbl-b @eq-c",
         span("@sec-a") + " " + span("@tbl-b") + " " + span("@eq-c")},
        {"label characters", "@fig-a_b:c-1 x", span("@fig-a_b:c-1") + " x"},
        {"trailing punctuation run", "(@tbl-x:?!)", "(" + span("@tbl-x") + ":?!)"},
        {"a punctuation label keeps its first character", "@eq-:", span("@eq-:")},
        {"prefix alone", "@fig- and @fig", kUnchanged},
        {"other prefixes", "@lst-a @Fig-a @figure", kUnchanged},
        {"inside tags and quoted values",
         "<a href=\"#@fig-a\" title='x > @fig-b'>@fig-c</a>",
         "<a href=\"#@fig-a\" title='x > @fig-b'>" + span("@fig-c") + "</a>"},
        {"code and preformatted text",
         "<pre><code>@fig-a</code></pre><code class=\"x\">@tbl-b</code> @sec-c",
         "<pre><code>@fig-a</code></pre><code class=\"x\">@tbl-b</code> " + span("@sec-c")},
        {"scripts, styles and comments",
         "<script>s('@fig-a')</script><STYLE>/* @fig-b */</STYLE><!-- @fig-c > --> @fig-d",
         "<script>s('@fig-a')</script><STYLE>/* @fig-b */</STYLE><!-- @fig-c > --> " +
             span("@fig-d")},
        {"an unclosed tag runs to the end", "<a title=\"@fig-a>", kUnchanged},
        {"a lone less-than sign is text", "a < @eq-1", "a < " + span("@eq-1")},
        {"e-mail addresses", "bob@fig-x.com a.b@sec-x u+t@tbl-y x_y@eq-1 d-e@fig-z \xC3\xA9@fig-w",
         kUnchanged},
        {"URLs", "https://x.org/@fig-a www.x.org/@fig-b (http://y/a,@fig-c)", kUnchanged},
        {"a space or tag ends the URL", "https://x.org/ @fig-a https://x.org/<b>@fig-b</b>",
         "https://x.org/ " + span("@fig-a") + " https://x.org/<b>" + span("@fig-b") + "</b>"},
    };
    for (const auto &c : cases) EXPECT_EQ(xrefs(c.html), c.expected) << c.name;
    // Called directly because `xrefs` takes a `std::string`, which cannot be built from a null
    // pointer.
    EXPECT_EQ(druvo_postprocess_quarto_xrefs_html(nullptr), nullptr);
}

TEST(QuartoXrefs, ManyReferencesAndUnclosedTags) {
    const std::string many = test_support::repeat("@fig-a ", 50000);
    EXPECT_EQ(test_support::count(xrefs(many), "quarto-xref"), 50000u);
    // No `</code>` ever follows, so all the references stay inside code and the result must be
    // null despite 50000 openers.
    const std::string open = test_support::repeat("<code>@fig-a <a title=\"", 50000);
    EXPECT_EQ(xrefs(open), kUnchanged);
}

TEST(QuartoXrefs, QuartoConversion) {
    const druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    EXPECT_EQ(druvo::testing::convert("As in @tbl-sales, and @eq-1!\n", options),
              "<p>As in " + span("@tbl-sales") + ", and " + span("@eq-1") + "!</p>\n");
    // The link's text is marked but its destination is not, since a span inside the `href` value
    // would break the link.
    EXPECT_EQ(druvo::testing::convert("`@fig-x` and [@fig-y](#@fig-z)\n", options),
              "<p><code>@fig-x</code> and <a href=\"#@fig-z\">" + span("@fig-y") + "</a></p>\n");
    // The same syntax in the Unified flavour stays plain text.
    EXPECT_EQ(druvo::testing::convert("See @fig-plot.\n", DRUVO_MODE_UNIFIED),
              "<p>See @fig-plot.</p>\n");
}

}  // namespace
