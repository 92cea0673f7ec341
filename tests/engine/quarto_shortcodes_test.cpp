// Quarto shortcodes: what the pass writes for each name, what it leaves, and
// the page break, keyboard and include shortcodes through a Quarto conversion.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/source/page_break.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

using druvo::testing::CapturedStderr;
using druvo::testing::convert;

std::string pass_output(const std::string &text, bool unsafe = true, bool verbose = false) {
    return druvo::testing::pass_text(druvo_preprocess_quarto_shortcodes(text.c_str(), verbose, unsafe));
}

using druvo::testing::PassCase;

TEST(QuartoShortcodes, BecomeTheEngineSyntax) {
    const std::vector<PassCase> cases = {
        {"kbd", "Press {{< kbd Ctrl-C >}} now", "Press {% kbd Ctrl-C %} now"},
        {"percent kind", "{{% kbd Alt-F4 %}}", "{% kbd Alt-F4 %}"},
        {"name in any case, arguments trimmed", "{{<KBD   Shift \n>}}", "{% kbd Shift %}"},
        {"pagebreak without blanks", "a\n{{<pagebreak>}}\nb", "a\n" + std::string(druvo::page_break_element) + "\nb"},
        {"include, double quotes", "{{< include \"part two.md\" >}}", "<<[part two.md]"},
        {"include, single quotes", "{{< include 'a b.md' x >}}", "<<[a b.md]"},
        {"include, unquoted, extra arguments", "{{< include ch1.md extra >}}", "<<[ch1.md]"},
        {"third brace before", "{{{< kbd x >}}", "{{% kbd x %}"},
        {"two on a line", "{{< kbd A >}}+{{< kbd B >}}", "{% kbd A %}+{% kbd B %}"},
        {"after a fence closes", "```\n{{< kbd A >}}\n```\n{{< kbd B >}}\n",
         "```\n{{< kbd A >}}\n```\n{% kbd B %}\n"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(QuartoShortcodes, PageBreakNeedsRawHtmlForTheElement) {
    EXPECT_EQ(pass_output("{{< pagebreak >}}", false), "{::pagebreak /}");
    EXPECT_EQ(pass_output("{{< pagebreak >}}", true), druvo::page_break_element);
}

TEST(QuartoShortcodes, LeaveWhatIsNotAKnownShortcode) {
    const std::vector<PassCase> cases = {
        {"unknown name", "{{< video x >}}", "<NULL>"},
        {"template braces", "{{ title }} and {{< }}", "<NULL>"},
        {"no name", "{{<  >}}", "<NULL>"},
        {"unclosed", "{{< kbd x >}", "<NULL>"},
        {"empty include", "{{< include \"\" >}}", "<NULL>"},
        {"backtick fence", "```\n{{< kbd x >}}\n```\n", "<NULL>"},
        {"tilde fence", "~~~\n{{< kbd x >}}\n~~~\n", "<NULL>"},
        {"arguments past the limit", "{{< kbd " + std::string(1100, 'a') + " >}}", "<NULL>"},
        {"name past the limit", "{{< " + std::string(128, 'a') + " >}}", "<NULL>"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
    // The longest name and arguments still count.
    EXPECT_EQ(pass_output("{{< kbd " + std::string(1000, 'a') + " >}}"),
              "{% kbd " + std::string(1000, 'a') + " %}");
}

TEST(QuartoShortcodes, ManyUnclosedOpenersStayLinear) {
    std::string openers;
    for (int i = 0; i < 200000; ++i) openers += "{{< kbd x ";
    // The first opener within reach of the one closer takes the rest as its
    // arguments; the openers before it stay.
    const std::string out = pass_output(openers + ">}}");
    EXPECT_EQ(out.substr(0, 20), "{{< kbd x {{< kbd x ");
    const size_t converted = out.find("{% kbd x {{< kbd x");
    EXPECT_GT(converted, out.size() - 1100);
    EXPECT_EQ(out.substr(out.size() - 14), "x {{< kbd x %}");
    std::string glued;
    for (int i = 0; i < 300000; ++i) glued += "{{<";
    EXPECT_EQ(pass_output(glued), "<NULL>");
}

TEST(QuartoShortcodes, UnknownNamesWarnOnlyWhenVerbose) {
    {
        CapturedStderr captured;
        EXPECT_EQ(pass_output("{{< video x >}} {{< kbd y >}}", true, true), "{{< video x >}} {% kbd y %}");
        EXPECT_EQ(captured.text(), "Warning: unknown Quarto shortcode '{{< video >}}' left unchanged\n");
    }
    CapturedStderr captured;
    EXPECT_EQ(pass_output("{{< video x >}}", true, false), "<NULL>");
    EXPECT_EQ(captured.text(), "");
}

TEST(QuartoShortcodes, ConvertInQuartoMode) {
    druvo::testing::TempDir folder;
    std::ofstream(folder / "part two.md") << "Included *text*.\n";
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    const std::string base = folder.path().string();
    options.base_directory = base.c_str();

    EXPECT_EQ(convert("Press {{< kbd Ctrl-C >}}.\n", options), "<p>Press {% kbd Ctrl-C %}.</p>\n");
    EXPECT_EQ(convert("Before\n\n{{< include \"part two.md\" >}}\n\nAfter\n", options),
              "<p>Before</p>\n<p>Included <em>text</em>.</p>\n<p>After</p>\n");
    EXPECT_NE(convert("a\n\n{{< pagebreak >}}\n\nb\n", options).find("<div class=\"ltpagebreak manualbreak\""),
              std::string::npos);

    druvo::testing::ScopedEnv verbose("DRUVO_VERBOSE", "1");
    CapturedStderr captured;
    EXPECT_EQ(convert("{{< video x >}}\n", options), "<p>{{&lt; video x &gt;}}</p>\n");
    EXPECT_NE(captured.text().find("unknown Quarto shortcode '{{< video >}}'"), std::string::npos);

    // Other flavours leave shortcodes alone.
    EXPECT_EQ(convert("{{< kbd A >}}\n", DRUVO_MODE_COMMONMARK), "<p>{{&lt; kbd A &gt;}}</p>\n");
}

}  // namespace
