// Include syntax turned into markers, diagram files fenced, and the flavour
// chosen per file.
#include "preview/include_markers.h"

#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "preview/ltql_preferences.h"

namespace {

using namespace LTQLIncludeMarkers;

std::string marker(const std::string &name) {
    return "\n\n<p class=\"ltql-include-marker\">Included file: " + name + "</p>\n\n";
}

TEST(IncludeMarkers, EachIncludeFormBecomesAMarker) {
    const struct {
        const char *source;
        std::string expected;
    } cases[] = {
        {"<<[chapter.md]", marker("chapter.md")},
        {"<<(code.py)[lang]", marker("code.py[lang]")},
        {"<<(code.py)  [lang]", marker("code.py[lang]")},
        {"<<{raw.html}", marker("raw.html")},
        {"{{ notes.md }}", marker("notes.md")},
        {"{{notes.md}} [x]", marker("notes.md[x]")},
        {"<<[my chapter.md]", marker("my chapter.md")},
        {"/images/diagram.png", marker("images/diagram.png")},
        {"intro\n/images/diagram.png  \nafter", "intro\n" + marker("images/diagram.png") + "\nafter"},
        // A slash line whose path holds a space, or a slash inside a line,
        // is ordinary text.
        {"/my file.png", "/my file.png"},
        {"see /a.png here", "see /a.png here"},
        // Text around the markers survives, multi-byte characters included.
        {"Ünïcødé <<[ä.md] und {{b.md}}.",
         "Ünïcødé " + marker("ä.md") + " und " + marker("b.md") + "."},
        {"no includes < here > {single}", "no includes < here > {single}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(replaceIncludeSyntax(c.source), c.expected);
    }
}

TEST(IncludeMarkers, NamesAreEscapedForHTML) {
    const struct {
        const char *source;
        std::string expected;
    } cases[] = {
        {"<<[a\"<script>x</script>.md]", marker("a&quot;&lt;script&gt;x&lt;/script&gt;.md")},
        {"{{x&y.md}}", marker("x&amp;y.md")},
        {"<<(code.py)[\"><img src=x onerror=alert(1)>]",
         marker("code.py[&quot;&gt;&lt;img src=x onerror=alert(1)&gt;]")},
        {"/it's&<b>.md", marker("it's&amp;&lt;b&gt;.md")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(replaceIncludeSyntax(c.source), c.expected);
    }
}

TEST(IncludeMarkers, PathOnlyFormDropsTheBracketGroup) {
    EXPECT_EQ(includeMatches("<<(code.py)[lang]", kAngleBracketIncludePattern,
                             IncludeMarkerForm::pathOnly),
              marker("code.py"));
    EXPECT_EQ(includeMarkerHTML("  a.md\n", std::string_view(" [b] ")), marker("a.md[b]"));
}

TEST(IncludeMarkers, PatternThatDoesNotCompileLeavesTextUnchanged) {
    const std::string text = "keep {{this.md}} and <<[that.md]";
    EXPECT_EQ(includeMatches(text, "([unclosed", IncludeMarkerForm::pathAndBracketGroup), text);
}

// The three expressions applied in turn, as the header defines the result.
std::string throughExpressions(std::string_view text) {
    std::string result =
        includeMatches(text, kAngleBracketIncludePattern, IncludeMarkerForm::pathAndBracketGroup);
    result =
        includeMatches(result, kDoubleBraceIncludePattern, IncludeMarkerForm::pathAndBracketGroup);
    return includeMatches(result, kSlashLineIncludePattern, IncludeMarkerForm::pathOnly);
}

TEST(IncludeMarkers, ScanGivesWhatTheExpressionsGive) {
    const char *cases[] = {
        // Any closer ends an angle-bracket path; "<<" inside it, or no closer, is no include.
        "<<[a.md)", "<<(a<b.md]", "<<[a<<b.md]", "<<[a.md", "<<[]", "<<<[a.md]", "<<[a\nb.md]",
        "<<[a.md] \n\t [lang]", "<<[a.md] [la[ng]", "<<[a.md]\u00a0[lang]", "<<[a.md]x[lang]",
        // Braces: a third brace, an empty path, one closing brace.
        "{{{a.md}}}", "{{a.md}", "{{}}{{a.md}}", "{{a\nb.md}} [x] [y]", "{{a.md}}\u3000[x]",
        // A marker's text is read by the later forms: a slash line inside a path.
        "<<[x\n/y.md]", "{{x\n/y.md}}",
        // Slash lines: every line end, white space up to the last line end, the end of text.
        "/a.md\r\nb", "/a.md\rb", "x\r/a.md", "x\u2028/a.md\u2029b", "x\u0085/a.md", "x\v/a.md\f",
        "/a.md \n \n b", "/a.md \n\n", "/a.md  ", "/a.md x", "/a\u00a0b", "/a\u180eb", "/a/b\n/c",
        "//\n/", "a/\n/b", "/é\n/ü",
        // Text that is not UTF-8 is left as it is.
        "\xff {{a.md}}\n/b.md",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(replaceIncludeSyntax(text), throughExpressions(text));
    }
}

TEST(IncludeMarkers, ScanMatchesTheExpressionsOnRandomText) {
    // Short texts over the characters the forms care about.
    const char *pieces[] = {"<<", "<", "[", "(", "{{", "{", "}}", "}", "]",
                            ")", "/", " ", "\n", "\r", "a", "\u2028", "\u00a0"};
    std::mt19937 random(20261214);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(1, 16);
    for (int round = 0; round < 10000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n) text += pieces[piece(random)];
        const std::string expected = throughExpressions(text);
        ASSERT_EQ(replaceIncludeSyntax(text), expected) << "text: " << text;
    }
}

TEST(IncludeMarkers, MegabytePathInAngleBracketsBecomesAMarker) {
    // The expression's search gives up on it; the scan has no such limit.
    const std::string path(1 << 20, 'a');
    EXPECT_EQ(replaceIncludeSyntax("<<[" + path + "]"), marker(path));
}

TEST(MermaidSource, DiagramFilesAreFencedOnce) {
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
    for (const auto &c : cases) {
        SCOPED_TRACE(c.second);
        store(PreferenceKey::enableQuartoSupport, c.quartoSupport);
        store(PreferenceKey::druvoMode, std::string(rawValue(c.userMode)));
        EXPECT_EQ(previewModeForURL(c.first, c.second), c.expected);
    }
}

TEST_F(FlavourChoice, DefaultsGiveQuartoForQmdAndUnifiedOtherwise) {
    EXPECT_EQ(previewModeForURL("/d/a.qmd", "/d/a.qmd"), DruvoMode::quarto);
    EXPECT_EQ(previewModeForURL("/d/a.markdown", "/d/a.markdown"), DruvoMode::unified);
}

}  // namespace
