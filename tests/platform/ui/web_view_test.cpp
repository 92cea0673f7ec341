/*
 * Tests the web view against the headless engine, which records loads, scripts, zoom changes and
 * finished navigations instead of showing a page. A load is handed to the engine at once, but its
 * finish arrives as a task on the main queue, so tests run the queue before they look at the
 * delegate. Other tests ask the engine what it would do when the page tries to navigate, and read
 * back the configuration. The last part needs no view: it evaluates the generated file-loading
 * rules as a content blocker would and checks which URLs get through.
 */
#include "platform/ui/web_view.h"

#include "platform/regex.h"
#include "platform/ui/main_thread.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

class RecordingDelegate : public WebNavigationDelegate {
public:
    // Stores the HTML the view holds at the time of the call, so a finish reported for the wrong
    // load would show up as the wrong text.
    void didFinishNavigation(WebView &webView) override { finished.push_back(webView.htmlString()); }
    void didRefuseLinkActivation(WebView &, const std::string &url) override { refusedLinks.push_back(url); }
    std::vector<std::string> finished;
    std::vector<std::string> refusedLinks;
};

class WebViewTest : public ::testing::Test {
protected:
    // GoogleTest constructs the fixture's members before SetUp and destroys them after TearDown.
    // The view is therefore created before this queue is installed and, unless a test resets it,
    // destroyed after the queue has been taken away.
    void SetUp() override { setMainQueue(&queue); }
    // The queue and the engine factory are set process-wide. Both are cleared so that the next
    // test does not see a queue that is gone or a factory whose captures are.
    void TearDown() override {
        setMainQueue(nullptr);
        setWebEngineFactory(nullptr);
    }

    static HeadlessWebEngine &headless(WebView &view) {
        // A cast to a reference throws std::bad_cast if the view has some other engine, so a wrong
        // set-up fails here and not later.
        return dynamic_cast<HeadlessWebEngine &>(view.engine());
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    // Must stay below the clock, since members are initialised in the order they are declared.
    MainQueue queue{clock};
    std::shared_ptr<WebView> view = std::make_shared<WebView>(WebViewConfiguration{});
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(WebViewTest, OnlyTheNewestLoadFinishesOnALaterTurnAndOnce) {
    view->setNavigationDelegate(delegate);
    view->loadHTMLString("<p>A</p>", std::string("file:///docs/"));
    // Replaces the first load before the queue has had a turn, so the first one must not be
    // reported at all.
    view->loadHTMLString("<p>B</p>", std::nullopt);
    EXPECT_TRUE(delegate->finished.empty());

    queue.run_until_idle();
    EXPECT_EQ(delegate->finished, std::vector<std::string>{"<p>B</p>"});
    EXPECT_EQ(headless(*view).finishedNavigations().size(), 1u);
    // The newest load had no base, and the base of the replaced load must not linger.
    EXPECT_EQ(view->url(), std::nullopt);

    queue.run_until_idle();
    EXPECT_EQ(delegate->finished.size(), 1u);

    view->loadHTMLString("<p>C</p>", std::string("file:///c/"));
    queue.run_until_idle();
    EXPECT_EQ(delegate->finished, (std::vector<std::string>{"<p>B</p>", "<p>C</p>"}));
    EXPECT_EQ(view->url(), "file:///c/");
}

// The page shown is the one loaded: the page cannot go anywhere but to a
// place inside itself, and a link the user follows is handed on.
TEST_F(WebViewTest, OnlyItsOwnLoadsAndMovesWithinThePageGoAhead) {
    using Kind = NavigationAction::Kind;
    view->setNavigationDelegate(delegate);
    view->loadHTMLString("<p>A</p>", std::string("file:///docs/"));
    // The reference stays in use across the second load further down, so a load must not replace
    // the view's engine.
    const HeadlessWebEngine &engine = headless(*view);
    struct Attempt {
        NavigationAction action;
        NavigationDecision decision;
    };
    // The flag after the kind tells whether the user caused the navigation. A URL that differs
    // from the page's in its fragment alone is allowed, even with an empty fragment, but a reload
    // of the same URL is not. Lying below the base URL does not help either, as the chart shows. A
    // request for a new window is refused even for a place within the page.
    const Attempt attempts[] = {
        {{"file:///docs/#second", Kind::linkActivated, true}, NavigationDecision::allow},
        {{"file:///docs/#", Kind::other}, NavigationDecision::allow},
        {{"file:///docs/chart.svg", Kind::other}, NavigationDecision::refuse},  // a refresh
        {{"http://example.org/", Kind::other}, NavigationDecision::refuse},
        {{"file:///docs/", Kind::reload}, NavigationDecision::refuse},
        {{"file:///docs/#x", Kind::linkActivated, true, true}, NavigationDecision::refuse},  // new window
        {{"http://example.org/form", Kind::formSubmitted, true}, NavigationDecision::refuse},
        {{"https://example.org/page", Kind::linkActivated, false}, NavigationDecision::refuse},
        {{"https://example.org/page", Kind::linkActivated, true}, NavigationDecision::refuse},
        {{"mailto:a@example.org", Kind::linkActivated, true, true}, NavigationDecision::refuse},
        {{"file:///etc/passwd", Kind::linkActivated, true}, NavigationDecision::refuse},
    };
    // The order of the attempts matters, because the delegate's list is compared in sequence
    // below. The submitted form is missing from that list although the user caused it: a refused
    // navigation is reported when it is a link that the user followed.
    for (const Attempt &attempt : attempts) {
        EXPECT_EQ(engine.pageNavigates(attempt.action), attempt.decision) << attempt.action.url;
    }
    // Only what the user activated reaches the delegate, which decides.
    EXPECT_EQ(delegate->refusedLinks,
              (std::vector<std::string>{"file:///docs/#x", "https://example.org/page",
                                        "mailto:a@example.org", "file:///etc/passwd"}));

    NavigationAction own{"file:///docs/", Kind::other};
    // Marks the navigation as the view's own load; a page's attempt at this same URL was refused
    // above as a reload.
    own.ownLoad = true;
    EXPECT_EQ(view->decideNavigation(own), NavigationDecision::allow);
    // The new-window check outranks the own-load mark.
    own.newWindow = true;
    EXPECT_EQ(view->decideNavigation(own), NavigationDecision::refuse);

    // A page loaded without a base is about:blank.
    view->loadHTMLString("<p>B</p>", std::nullopt);
    EXPECT_EQ(engine.pageNavigates({"about:blank#top", Kind::linkActivated, true}), NavigationDecision::allow);
    // This link was allowed while the first page was loaded. What counts as the same page follows
    // the latest load, without waiting for it to finish.
    EXPECT_EQ(engine.pageNavigates({"file:///docs/#second", Kind::linkActivated, true}),
              NavigationDecision::refuse);
}

TEST_F(WebViewTest, LoadsScriptsAndZoomChangesAreRecordedInTheOrderTheyHappened) {
    view->loadHTMLString("<p>one</p>", std::string("file:///base/"), {"/base", "/resources"});
    view->evaluateJavaScript("first()");
    view->setPageZoom(1.5);
    // The zoom already has this value, so no event is recorded.
    view->setPageZoom(1.5);
    view->loadHTMLString("<p>two</p>", std::nullopt);
    view->evaluateJavaScript("second()");
    view->setPageZoom(1.0);
    // Zero and negative factors are ignored: they add no event, and the zoom stays at 1.0.
    view->setPageZoom(0);
    view->setPageZoom(-2);

    using Kind = HeadlessWebEngine::Event::Kind;
    const std::vector<HeadlessWebEngine::Event> &events = headless(*view).events();
    std::vector<Kind> kinds;
    for (const auto &event : events) kinds.push_back(event.kind);
    // Nine calls give six events; the repeated zoom and the two invalid ones are absent.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Load, Kind::Script, Kind::Zoom, Kind::Load,
                                        Kind::Script, Kind::Zoom}));

    const auto loads = headless(*view).loads();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].fileFolders, (std::vector<std::filesystem::path>{"/base", "/resources"}));
    // Folders belong to one load. The second load names none, so those of the first do not carry
    // over to it.
    EXPECT_TRUE(loads[1].fileFolders.empty());
    EXPECT_TRUE(view->fileFolders().empty());
    EXPECT_EQ(loads[0].text, "<p>one</p>");
    EXPECT_EQ(loads[0].baseURL, "file:///base/");
    EXPECT_EQ(loads[1].baseURL, std::nullopt);
    EXPECT_NE(loads[0].navigationId, loads[1].navigationId);
    EXPECT_EQ(headless(*view).scripts(), (std::vector<std::string>{"first()", "second()"}));
    EXPECT_EQ(headless(*view).zoomChanges(), (std::vector<double>{1.5, 1.0}));
    EXPECT_EQ(view->pageZoom(), 1.0);
}

TEST_F(WebViewTest, ADelegateThatIsGoneIsNotCalled) {
    view->setNavigationDelegate(delegate);
    view->loadHTMLString("<p>A</p>", std::nullopt);
    // Drops the only strong reference. The view must hold its delegate weakly, or it would still
    // be called.
    delegate.reset();
    EXPECT_EQ(view->navigationDelegate(), nullptr);
    queue.run_until_idle();
    // The navigation finishes in the engine even though nobody is left to be told.
    EXPECT_EQ(headless(*view).finishedNavigations().size(), 1u);
}

TEST_F(WebViewTest, AFinishPendingWhenTheViewGoesAwayDoesNothing) {
    view->setNavigationDelegate(delegate);
    view->loadHTMLString("<p>A</p>", std::nullopt);
    view.reset();
    // The queued task still runs and is counted, but it must cope with a view that no longer
    // exists.
    EXPECT_EQ(queue.run_until_idle(), 1u);
    EXPECT_TRUE(delegate->finished.empty());
}

TEST_F(WebViewTest, TheConfigurationReadsBackAndReachesTheEngine) {
    WebViewConfiguration configuration;
    configuration.javaScriptEnabled = false;
    configuration.setPreference("allowFileAccessFromFileURLs", true);
    configuration.setValue("allowUniversalAccessFromFileURLs", false);
    const auto configured = std::make_shared<WebView>(configuration);

    EXPECT_FALSE(configured->configuration().javaScriptEnabled);
    EXPECT_EQ(configured->configuration().preference("allowFileAccessFromFileURLs"), true);
    // A stored false differs from a key that was not set, which reads back as no value.
    EXPECT_EQ(configured->configuration().value("allowUniversalAccessFromFileURLs"), false);
    // Preferences and values are separate sets of keys.
    EXPECT_EQ(configured->configuration().value("allowFileAccessFromFileURLs"), std::nullopt);
    EXPECT_EQ(configured->configuration().preference("unknown"), std::nullopt);
    EXPECT_TRUE(WebViewConfiguration{}.javaScriptEnabled);

    const auto &engineConfiguration = headless(*configured).configuration();
    // The engine's configuration is optional and is filled when a view adopts the engine, so check
    // it before reading through it.
    ASSERT_TRUE(engineConfiguration.has_value());
    EXPECT_EQ(engineConfiguration->preference("allowFileAccessFromFileURLs"), true);
}

TEST_F(WebViewTest, TheEngineFactoryMakesTheEnginesOfNewViews) {
    int made = 0;
    // The factory holds a reference to a local counter. It is replaced further down, before the
    // counter goes out of scope.
    setWebEngineFactory([&made] {
        ++made;
        return std::make_unique<HeadlessWebEngine>();
    });
    const auto madeByFactory = std::make_shared<WebView>(WebViewConfiguration{});
    // The fixture's own view was made before the factory was set, so it is not counted.
    EXPECT_EQ(made, 1);

    // A factory that makes nothing still gives a working view.
    setWebEngineFactory([] { return std::unique_ptr<WebEngine>(); });
    const auto fallback = std::make_shared<WebView>(WebViewConfiguration{});
    fallback->setNavigationDelegate(delegate);
    fallback->loadHTMLString("<p>x</p>", std::nullopt);
    queue.run_until_idle();
    // A finished load shows that the view got a usable engine in place of the null one.
    EXPECT_EQ(delegate->finished.size(), 1u);
}

// Whether WebKit would load a URL under the rules: blocked by the first
// rule unless a later one lets it in (each filter a regular expression of
// the same dialect, case-insensitive unless the rule says otherwise).
bool rulesLetIn(const std::string &rules, const std::string &url) {
    bool blocked = false;
    for (const auto &rule : nlohmann::json::parse(rules)) {
        const auto &trigger = rule.at("trigger");
        RegexOptions options;
        // A rule that leaves out the key is matched without regard to case.
        options.case_insensitive = !trigger.value("url-filter-is-case-sensitive", false);
        const CompileResult filter = Regex::compile(trigger.at("url-filter").get<std::string>(), options);
        EXPECT_TRUE(filter) << filter.error;
        // A rule that does not match leaves the result of the earlier ones as it is.
        if (!filter || !filter.regex->matches(url)) continue;
        // The last matching rule decides, so the order of the rules carries meaning: a blocking
        // rule placed after an exception would cancel it.
        blocked = rule.at("action").at("type") == "block";
    }
    return !blocked;
}

TEST(FileLoadRules, OnlyFilesBelowTheFoldersAreLetIn) {
    const std::string rules = fileLoadRules({"/home/a/doc", "/home/a/My Notes (1)/./", "/r/a.b+c$",
                                             "/home/\u00e9t\u00e9", "/home/a/../b", ""});
    struct Case {
        const char *url;
        bool letIn;
    };
    // Case counts in the folder's path but not in the blocked scheme, so "DOC" is a different
    // folder while "FILE:" is still a file URL. The folder's own URL is not let in, just what lies
    // below it. URLs with other schemes are left alone.
    const Case cases[] = {
        {"file:///home/a/doc/clip.webm", true},
        {"file:///home/a/doc/sub/font.ttf", true},
        {"file:///home/a/docs2/clip.webm", false},  // a folder whose name only starts alike
        {"file:///home/a/doc", false},
        {"file:///home/a/DOC/clip.webm", false},  // another folder on this file system
        {"file:///home/a/clip.webm", false},
        {"file:///etc/passwd", false},
        {"FILE:///etc/passwd", false},
        {"file://localhost/etc/passwd", false},
        {"file:///home/a/My%20Notes%20(1)/clip.webm", true},
        {"file:///home/a/My%20Notes%20(1)x/clip.webm", false},
        {"file:///r/a.b+c$/x.css", true},
        {"file:///r/aXb+c$/x.css", false},  // "." is no wildcard
        {"file:///r/a.bbc$/x.css", false},  // nor "+" a repetition
        {"file:///home/%C3%A9t%C3%A9/x.ttf", true},
        {"file:///home/b/x.ttf", true},
        {"file:///home/a/b/x.ttf", false},
        {"data:font/ttf;base64,AAAA", true},
        {"https://example.org/x.png", true},  // the page's policy decides those
    };
    for (const Case &c : cases) EXPECT_EQ(rulesLetIn(rules, c.url), c.letIn) << c.url;

    // Without folders, file URLs stay blocked; an empty list does not mean that there is no limit.
    EXPECT_FALSE(rulesLetIn(fileLoadRules({}), "file:///home/a/doc/clip.webm"));
    // Different spellings of one folder are reduced to the same path and listed once, so the
    // generated text is identical.
    EXPECT_EQ(fileLoadRules({"/a", "/a/", "/b/../a"}), fileLoadRules({"/a"}));
}

}  // namespace
}  // namespace platform::ui
