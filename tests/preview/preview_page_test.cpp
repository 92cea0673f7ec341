// The preview page: its layout, the style sheet chosen, the body classes and
// the scripts a document needs.
#include "preview/preview_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/appearance.h"
#include "platform/base64.h"
#include "platform/url.h"
#include "preview/ltql_preferences.h"

namespace {

namespace fs = std::filesystem;
using LTQLPreferences::PreferenceKey;
using platform::SettingsValue;

bool contains(const std::string &text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

// The script nonce named by the page's policy, "" when there is none.
std::string nonce_of(const std::string &html) {
    const std::string_view marker = "script-src 'nonce-";
    const size_t start = html.find(marker);
    if (start == std::string::npos) return "";
    // The value runs up to the next single quote; without one the rest of the page is returned.
    const size_t from = start + marker.size();
    return html.substr(from, html.find('\'', from) - from);
}

void write_file(const fs::path &path, std::string_view content) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps bytes such as FF as they are, and the temporary stream closes at the end
    // of the statement, so the page builder reads complete files.
    std::ofstream(path, std::ios::binary) << content;
}

// A resource folder of our own, with every file the page can ask for.
class PreviewPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Stored values win over registered defaults, so whatever an earlier test left in the
        // suite is removed before the defaults are registered.
        platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
        for (const std::string &key : suite.keys()) suite.remove(key);
        // This is the key macOS uses for its dark mode; left in place it could turn the pages dark
        // and add the inverted class.
        platform::SettingsSuite::standard().remove("AppleInterfaceStyle");
        LTQLPreferences::registerPreferenceDefaults();

        // Process id and test name keep tests that run at the same time in separate folders; what
        // an aborted run left under the same name is removed first.
        root_ = fs::temp_directory_path() / ("preview-page-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        write_file(root_ / "styles/clean.css", "/* clean */");
        write_file(root_ / "styles/book.css", "/* book */");
        write_file(root_ / "styles/base.css", "/* base */");
        write_file(root_ / "scripts/highlight.min.js", "// hl");
        write_file(root_ / "scripts/mermaid.min.js", "// mermaid");
        write_file(root_ / "scripts/mathjax-tex-svg.js", "// mathjax");
        write_file(root_ / "scripts/themes/github.min.css", "/* theme */");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void store(PreferenceKey key, const SettingsValue &value) {
        ASSERT_TRUE(LTQLPreferences::sharedSuite().set(std::string(LTQLPreferences::rawValue(key)), value));
    }
    platform::ResourceBundle bundle() const { return platform::ResourceBundle(root_); }
    std::string url_of(const std::string &relative) const {
        return platform::Url::file_url(root_ / relative).text();
    }
    // Built off the main thread, where pages are built.
    std::string page(std::string_view title, std::string_view body, PageFeatures features) const {
        // get() waits for the other thread, so the references the lambda captures stay valid, and
        // an exception from the builder comes out here.
        return std::async(std::launch::async, [&] {
                   return buildPreviewPage(title, body, bundle(), features);
               }).get();
    }

    fs::path root_;
};

TEST_F(PreviewPage, LayoutOfAPlainPage) {
    const std::string html = page("a<b & \"c\"", "<p>Body</p>", {});
    // The nonce differs from page to page, so the expected policy is put together with the one
    // found in the page.
    const std::string policy =
        "  <meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'nonce-" +
        nonce_of(html) +
        "'; style-src 'unsafe-inline' file:; font-src data: file:; img-src data:; "
        "media-src data: file:; frame-src 'none'; object-src 'none'; base-uri 'none'; "
        "form-action 'none'\">\n";
    // rfind with position 0 looks only at the start, so a result of 0 means the page begins with
    // this text.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n" + policy +
                         "  <meta charset=\"utf-8\">\n"
                         "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
                         "  <title>a&lt;b &amp; &quot;c&quot;</title>\n"
                         "  <style id=\"primaryCSS\">/* clean */</style>\n"
                         "  <style id=\"ltbase\">/* base */</style>\n"
                         "  <style id=\"ltcriticstyle\">",
                         0),
              0u)
        << html;
    EXPECT_TRUE(contains(html, "<style id=\"ltcontain\">"));
    EXPECT_TRUE(contains(html, "</style>\n  \n  \n</head>\n<body class=\"normal clean ltstyle--clean critic\">\n"
                               "  \n  <div id=\"wrapper\">\n    <p>Body</p>\n  </div>\n  \n</body>\n</html>"))
        << html;
    // The policy names a nonce even here, where no script tag uses it.
    EXPECT_FALSE(contains(html, "<script"));
    EXPECT_FALSE(contains(html, "<link"));
}

TEST_F(PreviewPage, ScriptsOnlyForWhatTheDocumentNeeds) {
    // The three flags are, in order, highlighting, diagrams and mathematics.
    const std::string all = page("T", "x", {true, true, true});
    const size_t head_end = all.find("</head>");
    const size_t theme = all.find("<link rel=\"stylesheet\" href=\"" + url_of("scripts/themes/github.min.css") + "\">");
    const std::string nonce = " nonce=\"" + nonce_of(all) + "\"";
    const size_t config = all.find("<script" + nonce + ">window.MathJax = {tex:");
    const size_t mathjax =
        all.find("<script" + nonce + " src=\"" + url_of("scripts/mathjax-tex-svg.js") + "\" async></script>");
    const size_t highlight = all.find("<script" + nonce + " src=\"" + url_of("scripts/highlight.min.js") + "\"></script>");
    const size_t mermaid = all.find("<script" + nonce + " src=\"" + url_of("scripts/mermaid.min.js") + "\"></script>");
    const size_t startup = all.find("DOMContentLoaded");
    // For missing text find returns npos, the largest value, and some comparisons below could pass
    // by that alone, so presence is checked first.
    ASSERT_NE(theme, std::string::npos) << all;
    ASSERT_NE(config, std::string::npos);
    ASSERT_NE(mathjax, std::string::npos);
    ASSERT_NE(highlight, std::string::npos);
    ASSERT_NE(mermaid, std::string::npos);
    ASSERT_NE(startup, std::string::npos);
    // MathJax reads window.MathJax when it loads, so the configuration has to stand before it. The
    // highlighter and the diagram library come after the head, and the start-up code last, when
    // both are defined.
    EXPECT_LT(theme, config);
    EXPECT_LT(config, mathjax);
    EXPECT_LT(mathjax, head_end);
    EXPECT_LT(head_end, highlight);
    EXPECT_LT(highlight, mermaid);
    EXPECT_LT(mermaid, startup);

    const std::string math_only = page("T", "x", {false, false, true});
    EXPECT_TRUE(contains(math_only, "window.MathJax"));
    EXPECT_FALSE(contains(math_only, "hljs"));
    EXPECT_FALSE(contains(math_only, "mermaid.min.js"));

    // A missing file leaves out its tag only; the configuration stays.
    fs::remove(root_ / "scripts/mathjax-tex-svg.js");
    const std::string no_typesetter = page("T", "x", {false, false, true});
    EXPECT_TRUE(contains(no_typesetter, "window.MathJax"));
    EXPECT_FALSE(contains(no_typesetter, "mathjax-tex-svg"));
}

// A previewer opens files from anywhere: only the page's own scripts run.
TEST_F(PreviewPage, PolicyLetsOnlyThePagesOwnScriptsRun) {
    const std::string body = "<p>text</p><script>document.title = 1</script>"
                             "<img src=\"data:,x\" onerror=\"alert(1)\"><script nonce=\"guess\">alert(2)</script>";
    const std::string html = page("T", body, {true, true, true});
    const std::string nonce = nonce_of(html);
    // The nonce is 16 bytes, 128 bits, in base64, and a second build from the same input must give
    // another.
    const auto random_bits = platform::base64_decode(nonce);
    ASSERT_TRUE(random_bits) << html;
    EXPECT_EQ(random_bits->size(), 16u);
    EXPECT_NE(nonce_of(page("T", body, {true, true, true})), nonce);
    // The 9 is the head tag's 6 characters, a line break and two spaces: the first meta tag of the
    // page is the policy. It has to lead, since a policy in a meta tag does not govern what stands
    // before it.
    EXPECT_EQ(html.find("<meta"), html.find("<head>\n  <meta http-equiv=\"Content-Security-Policy\"") + 9);

    // The page's scripts carry the nonce; the document's are gone, with
    // its event handlers.
    EXPECT_TRUE(contains(html, "<p>text</p><img src=\"data:,x\">")) << html;
    EXPECT_FALSE(contains(html, "alert("));
    int own = 0;
    for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
        // 16 is the fixed part of the tag's start: 15 characters up to and including the opening
        // quote, and the closing quote after the nonce.
        EXPECT_EQ(html.compare(at, 16 + nonce.size(), "<script nonce=\"" + nonce + "\""), 0) << html.substr(at, 80);
        ++own;
    }
    EXPECT_EQ(own, 5);  // configuration, typesetter, highlighter, diagrams, start-up

    // A page without scripts of its own still keeps the document's from running.
    EXPECT_FALSE(nonce_of(page("T", body, {})).empty());
}

// Of the web, the page may load the images its body names, each exactly,
// and nothing else; the body loses what would steer the page.
TEST_F(PreviewPage, PolicyListsNoWebAddressAndImagesAreEmbeddedDataOnly) {
    const std::string html =
        page("T",
             "<meta http-equiv=refresh content=\"0;url=http://x/\"><img src=\"https://img.example.org/a.png\">"
             "<p style=\"background:url(https://img.example.org/b.png)\">p</p><img src=\"../outside.png\">",
             {});
    EXPECT_TRUE(contains(html, "img-src data:; media-src data: file:;")) << html;
    // Cut before the title, so that the search covers the policy and not the style sheets or the
    // body.
    const std::string policy = html.substr(0, html.find("<title>"));
    EXPECT_FALSE(contains(policy, "http:"));
    EXPECT_FALSE(contains(policy, "https:"));
    EXPECT_FALSE(contains(html, "url=http://x/"));
    // Neither image keeps its address: the policy allows only data images, and these two were not
    // embedded.
    EXPECT_FALSE(contains(html, "<img src"));
}

// The fence's language decides the highlighting; diagram fences become
// diagrams only when the diagram library is there to draw them.
TEST_F(PreviewPage, StartupScriptFollowsTheFenceLanguage) {
    const std::string html = page("T", "x", {true, false, false});
    EXPECT_TRUE(contains(html, "hljs.getLanguage(language)"));
    EXPECT_TRUE(contains(html, "/^(text|plain|plaintext|txt|none)$/"));
    const size_t diagram_blocks = html.find("'pre[lang=\"mermaid\"] > code'");
    // Missing text would give npos, and the comparison below would pass for that, so it is ruled
    // out first. The order of the two texts stands for the guard: the diagram code comes after the
    // check for window.mermaid.
    ASSERT_NE(diagram_blocks, std::string::npos);
    EXPECT_LT(html.find("if (window.mermaid)"), diagram_blocks);
}

TEST_F(PreviewPage, ThemeNamesCannotLeaveTheBundle) {
    write_file(root_.parent_path() / "outside.min.css", "x");
    store(PreferenceKey::syntaxTheme, SettingsValue(std::string("../../outside")));
    EXPECT_FALSE(contains(page("T", "x", {true, false, false}), "<link"));
    fs::remove(root_.parent_path() / "outside.min.css");
}

TEST_F(PreviewPage, StyleChoiceAndFallbacks) {
    store(PreferenceKey::previewStyleIndex, SettingsValue(std::int64_t{0}));
    std::string html = page("T", "x", {});
    EXPECT_TRUE(contains(html, "<style id=\"primaryCSS\">/* book */</style>"));
    EXPECT_TRUE(contains(html, "class=\"normal book ltstyle--book critic\""));

    store(PreferenceKey::previewStyleIndex, SettingsValue(std::int64_t{42}));
    html = page("T", "x", {});
    EXPECT_TRUE(contains(html, "<style id=\"primaryCSS\">/* clean */</style>"));
    EXPECT_TRUE(contains(html, "class=\"normal clean ltstyle--clean critic\""));

    // A missing sheet falls back to the default one, then to one rule.
    store(PreferenceKey::previewStyleIndex, SettingsValue(std::int64_t{6}));
    // Index 6 is the contrast style, whose sheet is not in this folder: the text comes from the
    // clean sheet while the classes, checked below, still say contrast.
    EXPECT_TRUE(contains(page("T", "x", {}), "/* clean */"));
    fs::remove(root_ / "styles/clean.css");
    fs::remove(root_ / "styles/base.css");
    html = page("T", "x", {});
    EXPECT_TRUE(contains(html, "<style id=\"primaryCSS\">#wrapper { padding: 20px; font-family: "
                               "-apple-system, sans-serif; }</style>\n  <style id=\"ltbase\"></style>"));
    EXPECT_TRUE(contains(html, "class=\"normal contrast ltstyle--contrast critic\""));
}

TEST_F(PreviewPage, CustomStyles) {
    const fs::path custom = root_ / "custom/mine.css";
    // The closing style tag in capitals tests that the match ignores case. Once its slash is
    // escaped the element does not end there, and the script after it is plain text of the style
    // sheet.
    write_file(custom, "body { color: red; } </STYLE><script>alert(1)</script>");
    store(PreferenceKey::useCustomStyle, SettingsValue(true));
    store(PreferenceKey::customStylePath, SettingsValue(custom.string()));
    std::string html = page("T", "x", {});
    EXPECT_TRUE(contains(html, "body { color: red; } <\\/STYLE><script>alert(1)</script></style>"));
    EXPECT_TRUE(contains(html, "class=\"normal custom ltstyle--custom critic\""));
    // With the quote and the role the search matches the message element and not a mere mention of
    // its class name in a style rule.
    EXPECT_FALSE(contains(html, "ltql-style-warning\" role"));

    const std::string warning =
        "<div class=\"ltql-style-warning\" role=\"status\">Custom style unavailable \u2014 using a "
        "built-in theme. Re-import the CSS in Lumetta Quick Look Settings.</div>";
    // Readable but not UTF-8: the built-in sheet and the warning; the classes
    // still name the custom style.
    write_file(custom, "body { content: \"\xff\xfe\"; }");
    html = page("T", "x", {});
    EXPECT_TRUE(contains(html, "<style id=\"primaryCSS\">/* clean */</style>"));
    EXPECT_TRUE(contains(html, warning));
    EXPECT_TRUE(contains(html, "class=\"normal custom ltstyle--custom critic\""));

    // Missing, or not a regular file: the built-in style's classes too.
    for (const fs::path &path : {root_ / "custom/absent.css", root_ / "custom"}) {
        store(PreferenceKey::customStylePath, SettingsValue(path.string()));
        html = page("T", "x", {});
        EXPECT_TRUE(contains(html, warning)) << path;
        EXPECT_TRUE(contains(html, "class=\"normal clean ltstyle--clean critic\"")) << path;
    }
}

// The program's settled appearance for one test, then none.
class SettledAppearance {
public:
    // Sets a process-wide value for as long as the object lives. The destructor clears it also
    // when a failed assertion leaves the scope, so the next test starts with none.
    explicit SettledAppearance(platform::Appearance appearance) {
        platform::set_application_appearance(appearance);
    }
    ~SettledAppearance() { platform::set_application_appearance(std::nullopt); }
    // A copy would clear the appearance when it goes, while the original still counts on it.
    SettledAppearance(const SettledAppearance &) = delete;
    SettledAppearance &operator=(const SettledAppearance &) = delete;
};

TEST_F(PreviewPage, DarkAppearanceAddsInverted) {
    {
        const SettledAppearance dark(platform::Appearance::dark);
        EXPECT_TRUE(contains(page("T", "x", {}), "class=\"normal clean ltstyle--clean critic inverted\""));
    }
    const SettledAppearance light(platform::Appearance::light);
    EXPECT_TRUE(contains(page("T", "x", {}), "class=\"normal clean ltstyle--clean critic\""));
}

// A dark page trades a light highlighter theme for its dark partner, else
// for the dark default; a dark theme, one whose background cannot be told,
// and every theme on a light page stay as chosen.
TEST_F(PreviewPage, DarkPageLinksTheDarkFormOfTheTheme) {
    // The sheets vary how the background is written: a three-digit colour, capitals under
    // background-color, eight digits with alpha. Cybertopia uses a variable, and the white .x rule
    // after it must not be taken for the background of .hljs. In the first entry a rule without a
    // background comes before the one that counts.
    const struct {
        const char *file;
        const char *css;
    } themes[] = {
        {"github", "pre code.hljs{display:block}.hljs{color:#24292e;background:#fff}"},
        {"github-dark", ".hljs{color:#c9d1d9;background:#0d1117}"},
        {"atom-one-light", ".hljs{color:#383a42;background:#fafafa}"},
        {"atom-one-dark", ".hljs{color:#abb2bf;background:#282c34}"},
        {"base16-gruvbox-light-hard", ".hljs{color:#504945;background-color:#F9F5D7}"},
        {"base16-gruvbox-dark-hard", ".hljs{color:#d5c4a1;background:#1d2021}"},
        {"xcode", ".hljs{background:#ffffffcc;color:#000}"},
        {"monokai", ".hljs{background:#272822;color:#ddd}"},
        {"cybertopia", ".hljs{background:var(--hljs-bg)}.x{background:#fff}"},
    };
    for (const auto &theme : themes) {
        write_file(root_ / "scripts/themes" / (std::string(theme.file) + ".min.css"), theme.css);
    }
    // Returns the name of the theme the page links, cut out between the folder's URL and .min.css,
    // or (none) when nothing is linked.
    const auto linked = [&](const std::string &chosen) {
        store(PreferenceKey::syntaxTheme, SettingsValue(chosen));
        const std::string html = page("T", "x", {true, false, false});
        const std::string prefix = url_of("scripts/themes/");
        const size_t at = html.find(prefix);
        if (at == std::string::npos) return std::string("(none)");
        const size_t start = at + prefix.size();
        return html.substr(start, html.find(".min.css", start) - start);
    };
    // The partner is found by name and must exist as a file: -light becomes -dark, as in
    // atom-one-light, and a name without it gets -dark added, as in github. There is no
    // xcode-dark, so xcode gets github-dark; absent has no sheet at all, and not even the default
    // takes its place.
    const struct {
        const char *chosen;
        const char *dark_page;
    } cases[] = {
        {"github", "github-dark"},
        {"atom-one-light", "atom-one-dark"},
        {"base16-gruvbox-light-hard", "base16-gruvbox-dark-hard"},
        {"xcode", "github-dark"},
        {"github-dark", "github-dark"},
        {"monokai", "monokai"},
        {"cybertopia", "cybertopia"},
        {"absent", "(none)"},
    };
    {
        const SettledAppearance dark(platform::Appearance::dark);
        for (const auto &c : cases) EXPECT_EQ(linked(c.chosen), c.dark_page) << c.chosen;
        // No dark default installed: the light theme is still better than none.
        fs::remove(root_ / "scripts/themes/github-dark.min.css");
        EXPECT_EQ(linked("xcode"), "xcode");
    }
    const SettledAppearance light(platform::Appearance::light);
    for (const auto &c : cases) {
        // These two have no file by now: github-dark was just deleted and absent was never
        // written.
        if (std::string(c.chosen) != "github-dark" && std::string(c.chosen) != "absent") {
            EXPECT_EQ(linked(c.chosen), c.chosen) << c.chosen;
        }
    }
    // The tests further down have no fixture that empties the suite, so the chosen theme is taken
    // out here.
    LTQLPreferences::sharedSuite().remove(std::string(LTQLPreferences::rawValue(PreferenceKey::syntaxTheme)));
}

TEST(PreviewSourceTests, Math) {
    // Double dollar signs, \( and \[ count as math; a single dollar does not, so that prices stay
    // text.
    const struct {
        const char *source;
        bool math;
    } cases[] = {
        {"$$x$$", true},
        {"inline \\(x\\)", true},
        {"display \\[x\\]", true},
        {"a single $5 price", false},
        {"plain", false},
    };
    for (const auto &c : cases) EXPECT_EQ(containsMath(c.source), c.math) << c.source;
}

// The engine's diagram blocks in every flavour, and text that only names them.
TEST(PreviewBodyTests, MermaidBlocks) {
    // Case does not matter, the class may be one of several, and a line break may come before the
    // attribute. The name must be the whole value or a whole class, alone or after language-:
    // {mermaid} and mermaids do not count, nor does text in which the quotes and angle brackets
    // are entities.
    const struct {
        const char *html;
        bool mermaid;
    } cases[] = {
        {"<pre lang=\"mermaid\"><code>graph TD\n</code></pre>", true},
        {"<pre lang=\"Mermaid\"><code>graph TD\n</code></pre>", true},
        {"<pre><code class=\"language-mermaid\">graph TD\n</code></pre>", true},
        {"<pre class=\"mermaid\">\ngraph TD\n</pre>", true},
        {"<div class=\"cell\"><pre\nclass=\"sourceCode mermaid\">x</pre></div>", true},
        {"<pre lang=\"{mermaid}\"><code>graph TD\n</code></pre>", false},
        {"<p><code>class=&quot;mermaid&quot;</code> and language-mermaid</p>", false},
        {"<pre><code>&lt;pre lang=&quot;mermaid&quot;&gt;\n</code></pre>", false},
        {"<p data-lang=\"mermaid\" class=\"mermaids\">mermaid</p>", false},
        {"<pre><code class=\"language-python\">mermaid = 1\n</code></pre>", false},
    };
    for (const auto &c : cases) EXPECT_EQ(containsMermaid(c.html), c.mermaid) << c.html;
}

// The page built with the resources the build installed refers only to
// files that exist.
TEST(PreviewPageResources, InstalledResourcesAreFound) {
    // No fixture runs for this test, so it registers the defaults itself.
    LTQLPreferences::registerPreferenceDefaults();
    const std::string html = std::async(std::launch::async, [] {
                                 return buildPreviewPage("T", "x", previewResourceBundle(), {true, true, true});
                             }).get();
    int found = 0;
    // Each local reference is an attribute that opens with a file URL. The start moves on by 2,
    // past the equals sign and the quote, and the address ends at the next quote.
    for (size_t at = html.find("=\"file://"); at != std::string::npos;
         at = html.find("=\"file://", at + 1)) {
        const size_t start = at + 2;
        const auto url = platform::Url::parse(html.substr(start, html.find('"', start) - start));
        ASSERT_TRUE(url);
        const auto path = url->file_path();
        ASSERT_TRUE(path);
        EXPECT_TRUE(fs::is_regular_file(*path)) << *path;
        ++found;
    }
    EXPECT_EQ(found, 4);  // theme, typesetter, highlighter, diagrams
    // This rule is the last resort when no sheet can be read, so its absence shows that the
    // installed ones were found.
    EXPECT_FALSE(contains(html, "#wrapper { padding: 20px; font-family"));  // the real sheets
}

// The installed highlighter themes pair up as the dark page expects.
TEST(PreviewPageResources, DarkPagePairsTheInstalledThemes) {
    LTQLPreferences::registerPreferenceDefaults();
    platform::set_application_appearance(platform::Appearance::dark);
    // Names pair in both ways seen above: vs gains -dark, stackoverflow-light swaps its ending,
    // and xcode falls to the default. Monokai, nord and base16-twilight are dark although their
    // names do not say so, so the sheet's colour has to decide.
    const struct {
        const char *chosen;
        const char *dark_page;
    } cases[] = {
        {"github", "github-dark"},
        {"atom-one-light", "atom-one-dark"},
        {"stackoverflow-light", "stackoverflow-dark"},
        {"vs", "vs-dark"},
        {"base16-solarized-light", "base16-solarized-dark"},
        {"xcode", "github-dark"},
        {"monokai", "monokai"},
        {"nord", "nord"},
        {"base16-twilight", "base16-twilight"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(LTQLPreferences::sharedSuite().set(
            std::string(LTQLPreferences::rawValue(PreferenceKey::syntaxTheme)), SettingsValue(std::string(c.chosen))));
        const std::string html = std::async(std::launch::async, [] {
                                     return buildPreviewPage("T", "x", previewResourceBundle(), {true, false, false});
                                 }).get();
        // The slash before the name and .min.css after it make this an exact match; otherwise
        // github would also be found in github-dark.
        EXPECT_TRUE(contains(html, "/themes/" + std::string(c.dark_page) + ".min.css\"")) << c.chosen;
    }
    // The stored theme and the appearance are both shared beyond this test, so both are undone for
    // the tests that follow.
    LTQLPreferences::sharedSuite().remove(std::string(LTQLPreferences::rawValue(PreferenceKey::syntaxTheme)));
    platform::set_application_appearance(std::nullopt);
}

}  // namespace
