/*
 * Checks how the shared web view is zoomed from the stored settings and its width, and what
 * happens to links followed in it. Settings go into the shared preference suite, a zoom or layout
 * pass reads them, and the headless engine records the zoom changes and scripts that result.
 * Passes remember what they last applied, so some tests count scripts before and after a step.
 */
#include "presentation_fixture.h"

#include "platform/workspace.h"

using namespace LTQLPreview;
using platform::ui::HeadlessWebEngine;
using platform::ui::Rect;
using presentation_test::PresentationTest;

namespace {

class WebViewZoomTest : public PresentationTest {
protected:
    HeadlessWebEngine &engine() {
        return dynamic_cast<HeadlessWebEngine &>(sharedWebView()->engine());
    }
    void setZoomSettings(int percent, bool fluid) {
        platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
        suite.set("fontSizePercent", percent);
        suite.set("fluidWindowZoom", fluid);
    }
    // The page zoom after a zoom pass at a web view width.
    double zoomAt(double width) {
        sharedWebView()->setFrame(Rect(0, 0, width, 600));
        applyPageZoom();
        return sharedWebView()->pageZoom();
    }
    std::size_t count(std::string_view script) {
        const auto scripts = engine().scripts();
        return static_cast<std::size_t>(std::count(scripts.begin(), scripts.end(), script));
    }
};

TEST_F(WebViewZoomTest, TheSharedWebViewRunsScriptsButReadsNoFiles) {
    const auto &configuration = sharedWebView()->configuration();
    EXPECT_TRUE(configuration.javaScriptEnabled);
    EXPECT_EQ(configuration.preference("allowFileAccessFromFileURLs"), false);
    EXPECT_EQ(configuration.value("allowUniversalAccessFromFileURLs"), false);
    EXPECT_EQ(sharedWebView(), sharedWebView());
}

// A reader's click on a web or mail link opens the desktop's browser or mail
// program; the page stays, and no other kind of link is opened.
TEST_F(WebViewZoomTest, LinksTheReaderFollowsOpenOutsideThePage) {
    auto workspace = std::make_shared<platform::RecordingWorkspace>();
    // The recorder takes the place of the real workspace, so no browser opens; the previous one
    // goes back before the results are checked.
    const auto previous = platform::Workspace::replaceShared(workspace);
    sharedWebView()->loadHTMLString("<a href=x>x</a>", std::string("file:///docs/"));
    using Kind = platform::ui::NavigationAction::Kind;
    // All eight are refused in the page, and three are opened outside. The address with a raw
    // space and the file, script, relative and ftp ones are dropped; schemes become lower case and
    // the attach field is cut from the mail link.
    for (const char *url : {"https://example.org/a b", "HTTP://example.org/", "mailto:someone@example.org",
                            "MAILTO:a@b.example?subject=hi&attach=/home/u/.ssh/id_rsa",
                            "file:///docs/other.md", "javascript:alert(1)", "chart.svg", "ftp://x/"}) {
        EXPECT_EQ(engine().pageNavigates({url, Kind::linkActivated, true}),
                  platform::ui::NavigationDecision::refuse);
    }
    // Not the reader's doing: nothing opens.
    engine().pageNavigates({"https://example.org/refresh", Kind::other, false});
    platform::Workspace::replaceShared(previous);
    EXPECT_EQ(workspace->openedURLs(),
              (std::vector<std::string>{"http://example.org/", "mailto:someone@example.org",
                                        "mailto:a@b.example?subject=hi"}));
}

// A mail link cannot make the mail program attach a file of the reader's.
TEST(MailAttachmentsTest, AttachFieldsAreDroppedAndTheRestKept) {
    // A field name is compared after percent-decoding, without regard to case and with surrounding
    // blanks cut: %61ttach and +attach+ both read attach. Fields are split at each & even after a
    // #, empty ones go, and when no field is left the ? goes as well.
    const std::pair<const char *, const char *> cases[] = {
        {"mailto:a@b.example?attach=/home/user/.ssh/id_rsa", "mailto:a@b.example"},
        {"mailto:x@y?subject=hi&ATTACH=a&body=b", "mailto:x@y?subject=hi&body=b"},
        {"mailto:x@y?Attachment=a&cc=c&attachment=b&attach=c", "mailto:x@y?cc=c"},
        {"mailto:x@y?%61ttach=a&%41TTACHMENT=b&subject=s", "mailto:x@y?subject=s"},
        {"mailto:x@y?+attach+=a&%20attach=b&subject=s", "mailto:x@y?subject=s"},
        {"mailto:x@y?subject=hi&&attach=a&&body=b", "mailto:x@y?subject=hi&body=b"},
        {"mailto:x@y?attach&subject=hi", "mailto:x@y?subject=hi"},
        {"mailto:x@y?body=a#&attach=/etc/passwd", "mailto:x@y?body=a#"},
        {"mailto:x@y#?attach=/etc/passwd", "mailto:x@y#"},
        // Names that only look alike stay, values are never read.
        {"mailto:x@y?attached=1&attach%zz=2&body=attach%3D%2Fetc", "mailto:x@y?attached=1&attach%zz=2&body=attach%3D%2Fetc"},
        {"mailto:x@y", "mailto:x@y"},
        {"mailto:x@y?", "mailto:x@y"},
        {"https://example.org/?attach=a", "https://example.org/?attach=a"},
    };
    for (const auto &[url, expected] : cases) EXPECT_EQ(withoutMailAttachments(url), expected) << url;
}

TEST_F(WebViewZoomTest, ZoomFollowsTheSettingAndOptionallyTheWidth) {
    struct Case {
        int percent;
        bool fluid;
        double width;
        double zoom;
    };
    // The figures fit percent / 100 times, if fluid, width / 700 held between 0.75 and 1.2. So 770
    // gives 1.1, 350 would give 0.5 and is raised to 0.75, and 50% at 2000 is 0.5 * 1.2 = 0.6.
    const Case cases[] = {
        {120, false, 300, 1.2}, {120, false, 1400, 1.2}, {100, true, 1400, 1.2},
        {100, true, 350, 0.75}, {100, true, 770, 1.1},   {100, true, 700, 1.0},
        {50, true, 2000, 0.6},  {150, false, 800, 1.5},
    };
    for (const Case &c : cases) {
        setZoomSettings(c.percent, c.fluid);
        // Forgets the last applied zoom, so that a case is not skipped for what the one before it
        // left.
        resetZoomCache();
        EXPECT_NEAR(zoomAt(c.width), c.zoom, 1e-9) << c.percent << "% at " << c.width;
    }
}

TEST_F(WebViewZoomTest, AnUnlaidWebViewGetsNoFluidZoom) {
    setZoomSettings(130, true);
    // A width of 0 or 1 counts as not laid out yet: the pass leaves the engine alone, and not even
    // the 130% setting is applied.
    EXPECT_DOUBLE_EQ(zoomAt(1), 1.0);
    EXPECT_DOUBLE_EQ(zoomAt(0), 1.0);
    EXPECT_TRUE(engine().events().empty());
}

TEST_F(WebViewZoomTest, SmallWidthChangesDoNotSetTheZoomAgain) {
    setZoomSettings(120, false);
    zoomAt(800);
    zoomAt(801);
    zoomAt(801);
    // With the fluid zoom off both widths give 1.2, so the engine gets the value once although
    // three passes ran.
    EXPECT_EQ(engine().zoomChanges(), std::vector<double>{1.2});
    // The zoom key holds the width, so the reset script ran for 801 but not twice.
    EXPECT_EQ(count(kZoomResetScript), 2u);
}

TEST_F(WebViewZoomTest, AFinishedPageGetsTheScriptsAgainAtTheSameWidth) {
    showIn({900, 700});
    // Showing the window has already run the scripts some number of times, so the test compares
    // with these counts and not with fixed ones.
    const std::size_t fits = count(kFitWidthScript);
    const std::size_t resets = count(kZoomResetScript);
    ASSERT_GE(fits, 1u);
    syncWebViewLayout();
    EXPECT_EQ(count(kFitWidthScript), fits);  // nothing moved: nothing ran

    // A new page has lost what the scripts did to the old one, so the end of loading must run both
    // once more although the width is still 900.
    sharedWebView()->loadHTMLString("<p>next</p>", std::nullopt);
    ASSERT_TRUE(settle());
    EXPECT_EQ(count(kFitWidthScript), fits + 1);
    EXPECT_EQ(count(kZoomResetScript), resets + 1);
}

TEST_F(WebViewZoomTest, TheResetPutsTheZoomBackUntilTheNextPass) {
    setZoomSettings(150, false);
    showIn({900, 700});
    EXPECT_DOUBLE_EQ(sharedWebView()->pageZoom(), 1.5);
    grantFolderButton()->setHidden(false);
    presentation().lastShown.path = "/docs/a.md";
    presentation().lastShown.renderGeneration = 4;
    presentation().folderGrantStartFolder = "/docs";

    resetPreviewDisplayState();
    EXPECT_DOUBLE_EQ(sharedWebView()->pageZoom(), 1.0);
    EXPECT_TRUE(grantFolderButton()->isHidden());
    EXPECT_FALSE(presentation().lastShown.path);
    EXPECT_EQ(presentation().lastShown.renderGeneration, -1);
    EXPECT_FALSE(presentation().folderGrantStartFolder);

    // The stored 150% was not touched by the reset, and the next pass applies it again although
    // the width is the same as before.
    syncWebViewLayout();
    EXPECT_DOUBLE_EQ(sharedWebView()->pageZoom(), 1.5);
}

TEST_F(WebViewZoomTest, SyncRecordsTheWidthsInMemory) {
    showIn({900, 700});
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    const auto before = suite.integer("debug.syncCount");
    syncWebViewLayout();
    EXPECT_EQ(suite.integer("debug.syncCount"), before + 1);
    EXPECT_EQ(suite.real("debug.webWidth"), 900);
    EXPECT_EQ(suite.real("debug.paneWidth"), 900);
    EXPECT_EQ(suite.real("debug.splitWidth"), 900);
    EXPECT_EQ(suite.real("debug.pageZoom"), 1.0);
}

}  // namespace
