#include "platform/ui/web_view.h"

#include "platform/ui/main_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

class RecordingDelegate : public WebNavigationDelegate {
public:
    void didFinishNavigation(WebView &webView) override { finished.push_back(webView.htmlString()); }
    void didRefuseLinkActivation(WebView &, const std::string &url) override { refusedLinks.push_back(url); }
    std::vector<std::string> finished;
    std::vector<std::string> refusedLinks;
};

class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override { setMainQueue(&queue); }
    void TearDown() override {
        setMainQueue(nullptr);
        setWebEngineFactory(nullptr);
    }

    static HeadlessWebEngine &headless(WebView &view) {
        return dynamic_cast<HeadlessWebEngine &>(view.engine());
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    MainQueue queue{clock};
    std::shared_ptr<WebView> view = std::make_shared<WebView>(WebViewConfiguration{});
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(WebViewTest, OnlyTheNewestLoadFinishesOnALaterTurnAndOnce) {
    view->setNavigationDelegate(delegate);
    view->loadHTMLString("<p>A</p>", std::string("file:///docs/"));
    view->loadHTMLString("<p>B</p>", std::nullopt);
    EXPECT_TRUE(delegate->finished.empty());

    queue.run_until_idle();
    EXPECT_EQ(delegate->finished, std::vector<std::string>{"<p>B</p>"});
    EXPECT_EQ(headless(*view).finishedNavigations().size(), 1u);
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
    const HeadlessWebEngine &engine = headless(*view);
    struct Attempt {
        NavigationAction action;
        NavigationDecision decision;
    };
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
    for (const Attempt &attempt : attempts) {
        EXPECT_EQ(engine.pageNavigates(attempt.action), attempt.decision) << attempt.action.url;
    }
    // Only what the user activated reaches the delegate, which decides.
    EXPECT_EQ(delegate->refusedLinks,
              (std::vector<std::string>{"file:///docs/#x", "https://example.org/page",
                                        "mailto:a@example.org", "file:///etc/passwd"}));

    NavigationAction own{"file:///docs/", Kind::other};
    own.ownLoad = true;
    EXPECT_EQ(view->decideNavigation(own), NavigationDecision::allow);
    own.newWindow = true;
    EXPECT_EQ(view->decideNavigation(own), NavigationDecision::refuse);

    // A page loaded without a base is about:blank.
    view->loadHTMLString("<p>B</p>", std::nullopt);
    EXPECT_EQ(engine.pageNavigates({"about:blank#top", Kind::linkActivated, true}), NavigationDecision::allow);
    EXPECT_EQ(engine.pageNavigates({"file:///docs/#second", Kind::linkActivated, true}),
              NavigationDecision::refuse);
}

TEST_F(WebViewTest, LoadsScriptsAndZoomChangesAreRecordedInTheOrderTheyHappened) {
    view->loadHTMLString("<p>one</p>", std::string("file:///base/"));
    view->evaluateJavaScript("first()");
    view->setPageZoom(1.5);
    view->setPageZoom(1.5);
    view->loadHTMLString("<p>two</p>", std::nullopt);
    view->evaluateJavaScript("second()");
    view->setPageZoom(1.0);
    view->setPageZoom(0);
    view->setPageZoom(-2);

    using Kind = HeadlessWebEngine::Event::Kind;
    const std::vector<HeadlessWebEngine::Event> &events = headless(*view).events();
    std::vector<Kind> kinds;
    for (const auto &event : events) kinds.push_back(event.kind);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Load, Kind::Script, Kind::Zoom, Kind::Load,
                                        Kind::Script, Kind::Zoom}));

    const auto loads = headless(*view).loads();
    ASSERT_EQ(loads.size(), 2u);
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
    delegate.reset();
    EXPECT_EQ(view->navigationDelegate(), nullptr);
    queue.run_until_idle();
    EXPECT_EQ(headless(*view).finishedNavigations().size(), 1u);
}

TEST_F(WebViewTest, AFinishPendingWhenTheViewGoesAwayDoesNothing) {
    view->setNavigationDelegate(delegate);
    view->loadHTMLString("<p>A</p>", std::nullopt);
    view.reset();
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
    EXPECT_EQ(configured->configuration().value("allowUniversalAccessFromFileURLs"), false);
    // Preferences and values are separate sets of keys.
    EXPECT_EQ(configured->configuration().value("allowFileAccessFromFileURLs"), std::nullopt);
    EXPECT_EQ(configured->configuration().preference("unknown"), std::nullopt);
    EXPECT_TRUE(WebViewConfiguration{}.javaScriptEnabled);

    const auto &engineConfiguration = headless(*configured).configuration();
    ASSERT_TRUE(engineConfiguration.has_value());
    EXPECT_EQ(engineConfiguration->preference("allowFileAccessFromFileURLs"), true);
}

TEST_F(WebViewTest, TheEngineFactoryMakesTheEnginesOfNewViews) {
    int made = 0;
    setWebEngineFactory([&made] {
        ++made;
        return std::make_unique<HeadlessWebEngine>();
    });
    const auto madeByFactory = std::make_shared<WebView>(WebViewConfiguration{});
    EXPECT_EQ(made, 1);

    // A factory that makes nothing still gives a working view.
    setWebEngineFactory([] { return std::unique_ptr<WebEngine>(); });
    const auto fallback = std::make_shared<WebView>(WebViewConfiguration{});
    fallback->setNavigationDelegate(delegate);
    fallback->loadHTMLString("<p>x</p>", std::nullopt);
    queue.run_until_idle();
    EXPECT_EQ(delegate->finished.size(), 1u);
}

}  // namespace
}  // namespace platform::ui
