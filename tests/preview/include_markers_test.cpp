// Include syntax turned into markers where an include stands, diagram files
// fenced, and the flavour chosen per file.
#include "preview/include_markers.h"

#include <filesystem>
#include <regex>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/unicode.h"
#include "preview/ltql_preferences.h"
#include "preview/preview_processor.h"

namespace {

using namespace LTQLIncludeMarkers;

// What a line holding an include becomes, after the line's container prefix.
std::string markerLine(const std::string &name, const std::string &prefix = "") {
    // In CommonMark an HTML block opened by a comment ends on the line where that comment closes,
    // so the line after the marker is read as Markdown again. A block opened by the paragraph tag
    // alone would run on to the next blank line. The name is not escaped here: rows with HTML
    // characters pass them already escaped, and add their own line end.
    return prefix + "<!-- include --><p class=\"ltql-include-marker\">Included file: " + name +
           "</p>";
}

// The expected text is a std::string because markerLine builds it at run time.
struct Case {
    const char *source;
    std::string expected;
};

// The whole document comes back from the call, so a row also spells out the unchanged lines around
// its marker. In the row with two spaces on both sides of the include, the spaces before it are
// kept and those after it are dropped.
TEST(IncludeMarkers, IncludeAloneOnItsLineBecomesAMarker) {
    // In the container rows the prefix follows the block structure and is not always a copy of the
    // source. Under "- a" the item's content starts at column 2, so eight spaces shrink to two.
    // Under "> - x" the tab is written as spaces, and the quote sign plus three spaces reach
    // column 4, where x stands. A line that continues a quote without its sign gets the sign
    // written in front, which keeps the marker inside the quote.
    const Case cases[] = {
        {"<<[chapter.md]\n", markerLine("chapter.md") + "\n"},
        {"<<(code.py)[lang]", markerLine("code.py[lang]")},
        {"<<(code.py)  [lang]", markerLine("code.py[lang]")},
        {"<<{raw.html}", markerLine("raw.html")},
        {"<<[my chapter.md]", markerLine("my chapter.md")},
        {"{{notes.md}}", markerLine("notes.md")},
        {"{{ notes.md }}", markerLine("notes.md")},
        {"{{notes.md}} [x]", markerLine("notes.md[x]")},
        {"/images/diagram.png", markerLine("images/diagram.png")},
        {"  {{a.md}}  \n\nText.\n", markerLine("a.md", "  ") + "\n\nText.\n"},
        // Lines of a paragraph: each include line becomes a marker, the
        // others stay as written, line ends (and a byte-order mark) too.
        {"intro\n/images/diagram.png  \nafter", "intro\n" + markerLine("images/diagram.png") + "\nafter"},
        {"/a.md\r\n/b.md\r\ntext\r\n", markerLine("a.md") + "\r\n" + markerLine("b.md") + "\r\ntext\r\n"},
        {"\xEF\xBB\xBF{{a.md}}\n", "\xEF\xBB\xBF" + markerLine("a.md") + "\n"},
        {"Ünïcødé\n<<[ä.md]\n", "Ünïcødé\n" + markerLine("ä.md") + "\n"},
        // The marker stays in its list item or quote.
        {"- a\n- {{b.md}}\n- c\n", "- a\n" + markerLine("b.md", "- ") + "\n- c\n"},
        {"1. a\n   {{b.md}}\n   - c\n", "1. a\n" + markerLine("b.md", "   ") + "\n   - c\n"},
        {"- a\n        {{b.md}}\n", "- a\n" + markerLine("b.md", "  ") + "\n"},
        {"> a\n>    {{b.md}}\n", "> a\n" + markerLine("b.md", "> ") + "\n"},
        {"> a\n{{b.md}}\n", "> a\n" + markerLine("b.md", "> ") + "\n"},
        {"> - x\n>\t{{b.md}}\n", "> - x\n" + markerLine("b.md", ">   ") + "\n"},
        // After an image opener, which the search reads as a link opener.
        {"![a](b.png)\n{{c.md}}\n", "![a](b.png)\n" + markerLine("c.md") + "\n"},
    };
    for (const Case &c : cases) {
        // EXPECT lets the remaining rows run after a failure, so the trace has to name the source
        // of the one that failed.
        SCOPED_TRACE(c.source);
        EXPECT_EQ(replaceIncludeSyntax(c.source), c.expected);
    }
}

TEST(IncludeMarkers, NamesAreEscapedForHTML) {
    // Double quotes, ampersands and angle brackets are replaced by entities, while the apostrophe
    // in the last row stays as it is.
    const Case cases[] = {
        {"<<[say \"hi\".md]", markerLine("say &quot;hi&quot;.md")},
        {"{{x&y<z.md}}", markerLine("x&amp;y&lt;z.md")},
        {"/it's&>.md", markerLine("it's&amp;&gt;.md")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(replaceIncludeSyntax(c.source), c.expected);
    }
    // Called directly, the function takes the raw name, trims the white space around it and around
    // the bracketed part, and escapes the name itself. Here blank lines surround the paragraph,
    // whereas a marker put in place of an include has to fit on one line of a list or paragraph.
    EXPECT_EQ(includeMarkerHTML("  a\"<b>.md\n", std::string_view(" [c] ")),
              "\n\n<p class=\"ltql-include-marker\">Included file: a&quot;&lt;b&gt;.md[c]</p>\n\n");
}

TEST(IncludeMarkers, IncludeSyntaxAnywhereElseStaysAsWritten) {
    // In some rows the neighbouring line decides: "===" turns the include into a heading, the
    // delimiter row under {{head}} makes it a table header, and a backtick opened on the line
    // before makes it part of a code span.
    const char *documents[] = {
        // Not alone on its line.
        "`tar cf {{path/to/target.tar}} {{path/to/file1}}`\n",
        "Use {{ page.title }} on {{ site.baseurl }}.\n",
        "{{a.md}} {{b.md}}\n",
        "see /a.png here\n",
        "{{a.md}}\\\nnext\n",
        // Not an include form.
        "/my file.png\n",
        "/\n",
        "{{ }}\n",
        "<<[a.md\n",
        "{{a.md}}x\n",
        "{{< include other.qmd >}}\n",
        "{{% note %}}\n",
        // Code: fenced at any indentation, in lists and quotes, indented, spans.
        "```liquid\n{{ page.title }}\n```\n",
        "~~~ sh\n/usr/bin/env\n~~~\n",
        "   ```\n<<[a.md]\n   ```\n",
        "- item\n\n  ```\n  /usr/bin/env\n  ```\n",
        "1. Run\n   ```\n   {{cmd}}\n   ```\n",
        "> ```\n> {{a.md}}\n> ```\n",
        "    /usr/bin/env\n",
        "\t{{a.md}}\n",
        "- item\n\n      /usr/bin/env\n",
        "`code\n{{a.md}}\nspan`\n",
        // Raw HTML: blocks, tags and their attributes, raw elements, comments.
        "<div>\n{{a.md}}\n</div>\n",
        "<pre>\n\n/usr/bin/env\n\n</pre>\n",
        "<!--\n\n{{a.md}}\n\n-->\n",
        "<script>\n\n{{ x }}\n\n</script>\n",
        "<a href=\"{{ site.url }}/x\">link</a>\n",
        "text <a title=\"\n{{ x }}\n\">t</a>\n",
        "text <code>\n{{a.md}}\n</code>\n",
        "<div><code>\n\n{{a.md}}\n\n</code></div>\n",
        // Headings, tables, emphasis and links across lines.
        "# {{a.md}}\n",
        "{{a.md}}\n===\n",
        "| a | b |\n|---|---|\n| x | y |\n{{ row }}\n",
        "{{head}}\n| - |\n",
        "*a\n{{b.md}}\nc*\n",
        "[a\n{{b.md}}\nc](u)\n",
        // Escapes and entities: the engine shows other text than was written.
        "{{a\\_b.md}}\n",
        "{{a&amp;b.md}}\n",
        // A footnote's text.
        "[^1]: {{a.md}}\n",
        // Text that is not UTF-8.
        "\xff\n{{a.md}}\n",
    };
    // The same view is both input and expected result. The comparison works on bytes, so the row
    // with the invalid byte 0xff is checked without any decoding.
    for (std::string_view document : documents) {
        SCOPED_TRACE(document);
        EXPECT_EQ(replaceIncludeSyntax(document), document);
    }
}

TEST(IncludeMarkers, MegabytePathBecomesAMarker) {
    // The name is 1,048,576 bytes long. The letter needs no escaping, so the marker must hold the
    // path unchanged, and a name cut short anywhere would fail.
    const std::string path(1 << 20, 'a');
    EXPECT_EQ(replaceIncludeSyntax("<<[" + path + "]"), markerLine(path));
}

TEST(IncludeMarkers, ThousandsOfUnclosedImageOpenersBeforeAnInclude) {
    // Read as they are, each link the parser forms walks back over all of them.
    std::string openers;
    // Each unit adds an image opener that is never closed and an empty link that is. If every link
    // walked back over all the openers before it, 50,000 units would cost about 1.25 billion
    // steps.
    for (int i = 0; i < 50000; ++i) openers += "![[]()";
    // Only the text is compared, so a slow search shows up as running time. The blank line gives
    // the include a paragraph of its own after the openers.
    EXPECT_EQ(replaceIncludeSyntax(openers + "\n\n{{a.md}}\n"),
              openers + "\n\n" + markerLine("a.md") + "\n");
}

// The page, in every flavour: an include alone on its line is a marker,
// and every other piece of include syntax shows as the engine shows it.
class PageWithIncludes : public ::testing::Test {
protected:
    void SetUp() override {
        // The suite is shared, so a flavour stored by another test has to be removed before the
        // defaults can take effect.
        platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
        for (const std::string &key : suite.keys()) suite.remove(key);
        LTQLPreferences::registerPreferenceDefaults();
    }
    // The words of the page's body (inside the wrapper), tags left out.
    static std::string bodyText(const std::string &page) {
        const std::size_t start = page.find("<div id=\"wrapper\">");
        // Searching from the end of the page keeps a closing div inside the content from cutting
        // the body short.
        const std::size_t end = page.rfind("\n  </div>");
        // No row expects this text, so a page without the wrapper fails with a readable value
        // instead of an exception from substr.
        if (start == std::string::npos || end == std::string::npos) return "(no body)";
        std::string body = page.substr(start, end - start);
        // Tags must go before the entities are decoded, or the escaped h1 tags of the liquid row
        // would become real tags and vanish. Putting a space in their place keeps the words of
        // neighbouring elements apart.
        body = std::regex_replace(body, std::regex("<[^>]*>"), " ");
        // The ampersand comes last so that text is decoded only once. Done first, it could create
        // a new entity that a later step would decode again.
        for (const auto &[entity, plain] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                            {"&#39;", "'"}, {"&amp;", "&"}}) {
            body = std::regex_replace(body, std::regex(entity), plain);
        }
        // Line breaks and indentation shrink to one space, so rows compare the words and their
        // order but not the layout. The trim then removes the spaces left by the outermost tags.
        body = std::regex_replace(body, std::regex("\\s+"), " ");
        return std::string(platform::trim_whitespace_and_newlines(body));
    }
};

// One expected text per row has to hold in all the flavours of the loop, so a flavour that handled
// include syntax in its own way would fail here.
TEST_F(PageWithIncludes, BodyShowsMarkersOnlyWhereAnIncludeStands) {
    const struct {
        const char *document;
        const char *text;
    } cases[] = {
        {"`tar cf {{path/to/target.tar}} {{path/to/file1 ...}}`\n",
         "tar cf {{path/to/target.tar}} {{path/to/file1 ...}}"},
        {"Built for {{ site.title }} by {{ page.author }}.\n",
         "Built for {{ site.title }} by {{ page.author }}."},
        {"<a href=\"{{ site.url }}/x\">home</a> and more\n", "home and more"},
        {"```liquid\n<h1>{{ page.title }}</h1>\n```\n", "<h1>{{ page.title }}</h1>"},
        {"```sh\n/usr/bin/env\n```\n", "/usr/bin/env"},
        {"Run:\n\n    /usr/bin/env\n", "Run: /usr/bin/env"},
        {"1. Build\n\n   ```\n   {{cmd}}\n   /usr/bin/env\n   ```\n", "Build {{cmd}} /usr/bin/env"},
        {"{{notes.md}}\n", "Included file: notes.md"},
        {"{{ notes.md }}\n", "Included file: notes.md"},
        {"<<(code.py)[python]\n", "Included file: code.py[python]"},
        {"<<[chapter.md]\n", "Included file: chapter.md"},
        {"<<{table.html}\n", "Included file: table.html"},
        {"Intro\n/images/diagram.png\nafter\n", "Intro Included file: images/diagram.png after"},
        {"- one\n- {{two.md}}\n- three\n", "one Included file: two.md three"},
    };
    const std::filesystem::path url = std::filesystem::temp_directory_path() / "includes.md";
    const platform::ResourceBundle bundle(std::filesystem::temp_directory_path() / "none");
    for (DruvoMode mode : kAllDruvoModes) {
        // Stops the test if the flavour cannot be stored, since the rows would otherwise run under
        // another one and say nothing about this mode.
        ASSERT_TRUE(LTQLPreferences::sharedSuite().set(
            std::string(LTQLPreferences::rawValue(LTQLPreferences::PreferenceKey::druvoMode)),
            platform::SettingsValue(std::string(rawValue(mode)))));
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(rawValue(mode)) + ": " + c.document);
            const LTQLPreviewProcessor::RenderResult result =
                LTQLPreviewProcessor::renderTextPreview(c.document, url, bundle);
            // Must come before the package is dereferenced, and prints the render's error text on
            // failure.
            ASSERT_TRUE(result.ok()) << result.error.value_or("");
            EXPECT_EQ(bodyText(result.package->html), c.text);
        }
    }
}

// A loose list wraps the text of its items in paragraphs. Finding "one" and "three" directly
// inside their items therefore shows that the marker brought no blank line into the list.
TEST_F(PageWithIncludes, MarkerKeepsATightListTight) {
    const platform::ResourceBundle bundle(std::filesystem::temp_directory_path() / "none");
    const LTQLPreviewProcessor::RenderResult result = LTQLPreviewProcessor::renderTextPreview(
        "- one\n- {{two.md}}\n  - nested\n- three\n",
        std::filesystem::temp_directory_path() / "list.md", bundle);
    ASSERT_TRUE(result.ok());
    const std::string &page = result.package->html;
    EXPECT_NE(page.find("<li>one</li>"), std::string::npos) << page;
    EXPECT_NE(page.find("<li>three</li>"), std::string::npos) << page;
    // The nested list directly follows the marker inside the same item, so the "- nested" line was
    // still parsed as Markdown.
    EXPECT_NE(page.find("<p class=\"ltql-include-marker\">Included file: two.md</p>\n<ul>\n<li>nested"),
              std::string::npos)
        << page;
}

TEST(MermaidSource, DiagramFilesAreFencedOnce) {
    // Diagram text is trimmed at both ends before fencing, and no line end follows the closing
    // fence. Empty text leaves one empty line between the fences. The extension counts in any
    // letter case, while a file merely called "mmd" has no extension and is passed through
    // untrimmed.
    const struct {
        const char *text;
        const char *path;
        std::string expected;
    } cases[] = {
        {"\n graph TD\nA-->B\n\n", "/d/flow.mmd", "```mermaid\ngraph TD\nA-->B\n```"},
        {"graph TD", "/d/FLOW.MerMaid", "```mermaid\ngraph TD\n```"},
        {"", "/d/empty.mmd", "```mermaid\n\n```"},
        // Already fenced (after blank lines): passed on exactly as it came.
        {"\n\n```mermaid\ngraph TD\n```\n", "/d/fenced.mmd", "\n\n```mermaid\ngraph TD\n```\n"},
        // Not a diagram file.
        {" graph TD\n", "/d/notes.md", " graph TD\n"},
        {" graph TD\n", "/d/mmd", " graph TD\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(wrapMermaidSource(c.text, c.path), c.expected);
    }
}

// Each test starts from an empty shared suite with the defaults registered.
class FlavourChoice : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
        for (const std::string &key : suite.keys()) suite.remove(key);
        LTQLPreferences::registerPreferenceDefaults();
    }
    // A failed ASSERT here returns from this helper only, so the calling test is marked as failed
    // but runs on.
    static void store(LTQLPreferences::PreferenceKey key, const platform::SettingsValue &value) {
        ASSERT_TRUE(LTQLPreferences::sharedSuite().set(LTQLPreferences::rawValue(key), value));
    }
};

TEST_F(FlavourChoice, QuartoFilesGetQuartoOnlyWhenSupportIsOn) {
    using LTQLPreferences::PreferenceKey;
    const struct {
        bool quartoSupport;
        DruvoMode userMode;
        const char *first;
        const char *second;
        DruvoMode expected;
    } cases[] = {
        {true, DruvoMode::gfm, "/d/report.qmd", "/d/report.qmd", DruvoMode::quarto},
        {true, DruvoMode::gfm, "/d/REPORT.QMD", "/d/REPORT.QMD", DruvoMode::quarto},
        {false, DruvoMode::gfm, "/d/report.qmd", "/d/report.qmd", DruvoMode::gfm},
        {true, DruvoMode::commonmark, "/d/notes.md", "/d/notes.md", DruvoMode::commonmark},
        // A bundle is judged by the bundle, else by its text file.
        {true, DruvoMode::kramdown, "/d/Doc.textbundle/", "/d/Doc.textbundle/text.qmd",
         DruvoMode::quarto},
        {false, DruvoMode::kramdown, "/d/Doc.textbundle/", "/d/Doc.textbundle/text.qmd",
         DruvoMode::kramdown},
        {true, DruvoMode::unified, "/d/Doc.textbundle", "/d/Doc.textbundle/text.md",
         DruvoMode::unified},
    };
    // Both settings are written for every row, so none depends on what the row before it stored.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        store(PreferenceKey::enableQuartoSupport, c.quartoSupport);
        store(PreferenceKey::druvoMode, std::string(rawValue(c.userMode)));
        EXPECT_EQ(previewModeForURL(c.first, c.second), c.expected);
    }
}

// Nothing is stored here, so the results come from the registered defaults alone: Quarto support
// on, and unified as the user's flavour.
TEST_F(FlavourChoice, DefaultsGiveQuartoForQmdAndUnifiedOtherwise) {
    EXPECT_EQ(previewModeForURL("/d/a.qmd", "/d/a.qmd"), DruvoMode::quarto);
    EXPECT_EQ(previewModeForURL("/d/a.markdown", "/d/a.markdown"), DruvoMode::unified);
}

}  // namespace
