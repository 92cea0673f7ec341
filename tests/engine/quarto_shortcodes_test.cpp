// Quarto shortcodes: what the pass writes for each name, what it leaves, and
// the page break, keyboard and include shortcodes through a Quarto conversion.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "passes/block_extensions.h"
#include "passes/source/includes.h"
#include "passes/source/page_break.h"
#include "base/c_string.h"
#include "druvo.h"
#include "engine_test_support.h"

namespace {

using druvo::testing::CapturedStderr;
using druvo::testing::convert;

// Runs the shortcode pass alone to pin its exact output, then sends the same shortcodes through
// whole conversions to see what each writer makes of them. In the direct tests `<NULL>` stands for
// a pass that changed nothing. Expected keys are built with `keys` and expected includes with
// `druvo::shortcode_include`, so the form handed to later stages is not spelled out in each case.
// The conversion tests that read files set up a temporary folder first and pass it as the base
// directory, and warnings are read from captured stderr.
std::string pass_output(const std::string &text, bool unsafe = true, bool verbose = false) {
    return druvo::testing::pass_text(
        druvo_preprocess_quarto_shortcodes(text.c_str(), verbose, unsafe, true));
}

using druvo::testing::PassCase;

// The marked tags the keyboard shortcode leaves around its keys.
std::string keys(const std::string &text) { return "<kbd data-druvo-keys>" + text + "</kbd>"; }

TEST(QuartoShortcodes, BecomeTheEngineSyntax) {
    // Keys are escaped so that later Markdown parsing gives them back as typed. In a run of
    // hyphens, dots or plus signs the first stays bare and the rest get a backslash: `--` becomes
    // `-\-` and `...` becomes `.\.\.`, while the single hyphen in `Ctrl-C` needs none. A line feed
    // inside the keys becomes a blank.
    const std::vector<PassCase> cases = {
        {"kbd", "Press {{< kbd Ctrl-C >}} now", "Press " + keys("Ctrl-C") + " now"},
        {"percent kind", "{{% kbd Alt-F4 %}}", keys("Alt-F4")},
        {"name in any case, arguments trimmed", "{{<KBD   Shift \n>}}", keys("Shift")},
        {"keys read back as written", "{{< kbd *Ctrl*_`x`--<b>...[1]++ a\nb >}}",
         keys("\\*Ctrl\\*\\_\\`x\\`-\\-\\<b\\>.\\.\\.\\[1\\]+\\+ a b")},
        {"pagebreak without blanks", "a\n{{<pagebreak>}}\nb", "a\n" + std::string(druvo::page_break_element) + "\nb"},
        {"include, double quotes", "{{< include \"part two.md\" >}}",
         druvo::shortcode_include("part two.md")},
        {"include, single quotes", "{{< include 'a b.md' x >}}",
         druvo::shortcode_include("a b.md")},
        {"include, unquoted, extra arguments", "{{< include ch1.md extra >}}",
         druvo::shortcode_include("ch1.md")},
        {"third brace before", "{{{< kbd x >}}", "{" + keys("x")},
        {"two on a line", "{{< kbd A >}}+{{< kbd B >}}", keys("A") + "+" + keys("B")},
        {"after a fence closes", "```\n{{< kbd A >}}\n```\n{{< kbd B >}}\n",
         "```\n{{< kbd A >}}\n```\n" + keys("B") + "\n"},
    };
    for (const PassCase &c : cases) EXPECT_EQ(pass_output(c.text), c.expected) << c.name;
}

TEST(QuartoShortcodes, PageBreakNeedsRawHtmlForTheElement) {
    // Without raw HTML the element could not pass through the conversion, so the pass writes the
    // engine's own page break marker instead.
    EXPECT_EQ(pass_output("{{< pagebreak >}}", false), "{::pagebreak /}");
    EXPECT_EQ(pass_output("{{< pagebreak >}}", true), druvo::page_break_element);
}

TEST(QuartoShortcodes, LeaveWhatIsNotAKnownShortcode) {
    // Each text must come back as no change at all, not as an equal copy. For arguments, 1100
    // characters are refused here and 1000 accepted below, so the limit lies between the two.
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
              keys(std::string(1000, 'a')));
}

TEST(QuartoShortcodes, ManyUnclosedOpenersStayLinear) {
    std::string openers;
    // Ten bytes per opener make an input of two million bytes. A search for the closer that ran to
    // the end from each opener would be quadratic.
    for (int i = 0; i < 200000; ++i) openers += "{{< kbd x ";
    // The first opener within reach of the one closer takes the rest as its
    // arguments; the openers before it stay.
    const std::string out = pass_output(openers + ">}}");
    // Twenty characters are exactly the first two openers, which lie far out of reach of the
    // closer.
    EXPECT_EQ(out.substr(0, 20), "{{< kbd x {{< kbd x ");
    const size_t converted = out.find("<kbd data-druvo-keys>x \\{\\{\\< kbd x");
    // Fewer than 1100 argument characters hold about 110 openers. Three added backslashes for each
    // bring that to some 1430 characters plus the tags, so the element starts well within the last
    // 2200.
    EXPECT_GT(converted, out.size() - 2200);
    EXPECT_TRUE(out.ends_with("x \\{\\{\\< kbd x</kbd>")) << out.substr(out.size() - 40);
    std::string glued;
    // These openers have neither a blank, a name nor a closer after them, so the scan has to give
    // up on each one cheaply.
    for (int i = 0; i < 300000; ++i) glued += "{{<";
    EXPECT_EQ(pass_output(glued), "<NULL>");
}

TEST(QuartoShortcodes, UnknownNamesWarnOnlyWhenVerbose) {
    {
        // The inner block ends this capture before the second one starts.
        CapturedStderr captured;
        EXPECT_EQ(pass_output("{{< video x >}} {{< kbd y >}}", true, true),
                  "{{< video x >}} " + keys("y"));
        // The whole text is compared, so the known `kbd` shortcode must not warn, and the warning
        // gives the name without its arguments.
        EXPECT_EQ(captured.text(), "Warning: unknown Quarto shortcode '{{< video >}}' left unchanged\n");
    }
    CapturedStderr captured;
    EXPECT_EQ(pass_output("{{< video x >}}", true, false), "<NULL>");
    EXPECT_EQ(captured.text(), "");
}

TEST(QuartoShortcodes, ConvertInQuartoMode) {
    druvo::testing::TempDir folder;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before any conversion reads it.
    std::ofstream(folder / "part two.md") << "Included *text*.\n";
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    const std::string base = folder.path().string();
    options.base_directory = base.c_str();

    EXPECT_EQ(convert("Press {{< kbd Ctrl-C >}}.\n", options), "<p>Press <kbd>Ctrl-C</kbd>.</p>\n");
    EXPECT_EQ(convert("Before\n\n{{< include \"part two.md\" >}}\n\nAfter\n", options),
              "<p>Before</p>\n<p>Included <em>text</em>.</p>\n<p>After</p>\n");
    // Only the start of the tag is searched for, which leaves its other attributes open.
    EXPECT_NE(convert("a\n\n{{< pagebreak >}}\n\nb\n", options).find("<div class=\"ltpagebreak manualbreak\""),
              std::string::npos);
    // Where no file is read (as in the preview), the include stays as written.
    druvo_options no_files = options;
    // Changed on a copy, so the later conversions still run with includes on.
    no_files.file_includes = false;
    EXPECT_EQ(convert("{{< include part.md >}}\n", no_files),
              "<p>{{&lt; include part.md &gt;}}</p>\n");

    // The pass takes verbosity as an argument, but a conversion picks it up from the environment.
    // The variable stays set until the test ends.
    druvo::testing::ScopedEnv verbose("DRUVO_VERBOSE", "1");
    CapturedStderr captured;
    EXPECT_EQ(convert("{{< video x >}}\n", options), "<p>{{&lt; video x &gt;}}</p>\n");
    EXPECT_NE(captured.text().find("unknown Quarto shortcode '{{< video >}}'"), std::string::npos);

    // Other flavours leave shortcodes alone.
    EXPECT_EQ(convert("{{< kbd A >}}\n", DRUVO_MODE_COMMONMARK), "<p>{{&lt; kbd A &gt;}}</p>\n");
}

// The keys become a <kbd> element in HTML, with raw HTML on or off, and
// their plain text for every other writer; the marks never show.
TEST(QuartoShortcodes, KeysAreAnElementInHtmlAndTheirTextElsewhere) {
    // The keys sit in a heading, a paragraph, a link's text and a table cell. `Ctrl-*` must not
    // start emphasis, and the bar in `A|B` must not split the cell.
    const std::string markdown =
        "# Open {{< kbd Ctrl-* >}}\n\nPress {{< kbd Shift-Ctrl-P >}} in [the {{< kbd F1 >}} "
        "help](h).\n\n| Key |\n|---|\n| {{< kbd A|B >}} |\n";
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    for (const bool unsafe : {true, false}) {
        options.unsafe = unsafe;
        const std::string html = convert(markdown, options);
        for (const char *part : {">Open <kbd>Ctrl-*</kbd></h1>",
                                 "<p>Press <kbd>Shift-Ctrl-P</kbd> in",
                                 "the <kbd>F1</kbd> help</a>", "<td><kbd>A|B</kbd></td>"}) {
            EXPECT_NE(html.find(part), std::string::npos)
                << part << " unsafe=" << unsafe << "\n" << html;
        }
        EXPECT_EQ(html.find("data-druvo-keys"), std::string::npos) << html;
    }
    // The expected text differs by writer: CommonMark, Unified Markdown and man pages escape the
    // hyphens, while the others write them bare.
    const struct {
        int format;
        const char *name;
        const char *keys;
    } writers[] = {
        {2, "Pandoc JSON", "{\"t\":\"Str\",\"c\":\"Shift-Ctrl-P\"}"},
        {3, "CommonMark", "Press Shift\\-Ctrl\\-P in"},
        {7, "Unified Markdown", "Press Shift\\-Ctrl\\-P in"}, {8, "terminal", "Shift-Ctrl-P"},
        {10, "man page", "Press Shift\\-Ctrl\\-P in"}, {13, "RTF", "Press Shift-Ctrl-P in"},
    };
    // The loop above left this off. With raw HTML allowed again, a missing tag in these outputs
    // cannot be put down to raw HTML being filtered.
    options.unsafe = true;
    for (const auto &w : writers) {
        options.output_format = w.format;
        const std::string out = convert(markdown, options);
        EXPECT_NE(out.find(w.keys), std::string::npos) << w.name << "\n" << out;
        EXPECT_EQ(out.find("data-druvo-keys"), std::string::npos) << w.name << "\n" << out;
        // Pandoc JSON keeps the element as a span of the engine's (its
        // reader makes the element again); elsewhere no tag is written.
        if (w.format != 2) {
            EXPECT_EQ(out.find("kbd"), std::string::npos) << w.name << "\n" << out;
        }
    }
}

// A document's own <kbd> tags stay raw HTML: only the shortcode's are marked.
TEST(QuartoShortcodes, OwnKbdTagsStayRawHtml) {
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    // Format 3 is the CommonMark writer, where the difference shows: the document's own tags are
    // written back, the shortcode's keys come out as plain text.
    options.output_format = 3;
    EXPECT_EQ(convert("<kbd>A</kbd> and {{< kbd B >}}\n", options), "<kbd>A</kbd> and B\n");
}

// An include shortcode naming a missing file leaves a notice that names it;
// a path from the project's root is read in the document's folder and never
// above it.
TEST(QuartoShortcodes, IncludesFindRootPathsAndNameMissingFiles) {
    druvo::testing::TempDir folder;
    std::filesystem::create_directories(folder.path() / "docs");
    // This file has the same relative path as the one in `site/docs` but other text, so resolving
    // `/docs/_x.qmd` against the parent folder would show in the output.
    std::ofstream(folder / "docs/_x.qmd") << "Above the document's folder.\n";
    std::ofstream(folder / "outside.md") << "Outside.\n";
    std::filesystem::create_directories(folder.path() / "site");
    druvo_options options = druvo_options_for_mode(DRUVO_MODE_QUARTO);
    const std::string base = (folder.path() / "site").string();
    // The base is `site`, one level below the temporary folder, so there are real files above it
    // that must stay out of reach.
    options.base_directory = base.c_str();
    std::filesystem::create_directories(folder.path() / "site/docs");
    std::ofstream(folder / "site/docs/_x.qmd") << "From *docs*.\n";

    // `/../outside.md` names a file that does exist above the base, so its notice shows that the
    // path was refused and not merely that nothing was found. The last row uses another include
    // syntax, whose missing file leaves no notice.
    const struct {
        const char *name;
        std::string markdown;
        std::string html;
    } cases[] = {
        {"root-relative path in the document's folder", "{{< include /docs/_x.qmd >}}\n",
         "<p>From <em>docs</em>.</p>\n"},
        {"relative path", "{{< include docs/_x.qmd >}}\n", "<p>From <em>docs</em>.</p>\n"},
        {"missing root-relative file", "{{< include /docs/_y.qmd >}}\n",
         "<p><strong>Included file not found:</strong> <code>/docs/_y.qmd</code></p>\n"},
        {"missing relative file, backticks in its name", "{{< include 'a`b.md' >}}\n",
         "<p><strong>Included file not found:</strong> <code>a`b.md</code></p>\n"},
        {"a root path climbing above the folder", "{{< include /../outside.md >}}\n",
         "<p><strong>Included file not found:</strong> <code>/../outside.md</code></p>\n"},
        {"other missing includes still vanish", "<<[missing.md]\n\nText\n", "<p>Text</p>\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(convert(c.markdown, options), c.html) << c.name;
}

}  // namespace
