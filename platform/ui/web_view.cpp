/*
 * Shows pages given as strings and decides what may happen after a load. WebView passes its work
 * to a WebEngine, which calls back through two handlers: one asks whether a navigation may go
 * ahead, the other reports finished loads. A rising navigation number ties a report to its load,
 * so a report for a replaced page is dropped. The headless engine records requests and finishes
 * loads from the main queue, and views made without an engine get theirs from a process-wide
 * factory guarded by a mutex. fileLoadRules turns the folders a page may read into content-blocker
 * rules.
 */
#include "platform/ui/web_view.h"

#include "platform/ui/main_thread.h"
#include "platform/url.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string_view>
#include <utility>

namespace platform::ui {
namespace {

// Keeps a key that was never set (nullopt) apart from one set to false.
std::optional<bool> lookUp(const std::map<std::string, bool> &map, const std::string &key) {
    const auto found = map.find(key);
    if (found == map.end()) return std::nullopt;
    return found->second;
}

std::mutex factoryMutex;
// The one stored factory, made on the first call. Callers hold factoryMutex while they read or
// replace it.
std::function<std::unique_ptr<WebEngine>()> &engineFactory() {
    static std::function<std::unique_ptr<WebEngine>()> factory;
    return factory;
}

// A content-blocker URL filter is a regular expression of ASCII: every
// character it would read as an operator is escaped.
std::string literalPattern(std::string_view text) {
    std::string pattern;
    for (const char c : text) {
        // The backslash is in the set too, so one in the text is doubled and stays literal. For
        // example, doc.v1 becomes doc\.v1, where the dot no longer matches any character.
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// A JSON string of printable ASCII (file URLs escape everything else).
std::string jsonString(std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
        // Applied after literalPattern, this escapes that function's backslashes once more:
        // doc\.v1 is written as doc\\.v1, which a JSON parser reads back as the pattern.
        if (c == '\\' || c == '"') json += '\\';
        json += c;
    }
    return json + "\"";
}

std::unique_ptr<WebEngine> makeEngine() {
    std::function<std::unique_ptr<WebEngine>()> factory;
    {
        // The lock covers only the copy. The factory runs outside it, so one that makes another
        // web view or calls setWebEngineFactory does not deadlock.
        std::lock_guard lock(factoryMutex);
        factory = engineFactory();
    }
    std::unique_ptr<WebEngine> engine = factory ? factory() : nullptr;
    return engine ? std::move(engine) : std::make_unique<HeadlessWebEngine>();
}

}  // namespace

std::string fileLoadRules(const std::vector<std::filesystem::path> &folders) {
    // The block rule has to come first: ignore-previous-rules cancels only rules listed before it,
    // so a folder's exception placed ahead of the block would have no effect.
    std::string rules = R"([{"trigger":{"url-filter":"^file:"},"action":{"type":"block"}})";
    std::vector<std::string> prefixes;
    for (const std::filesystem::path &folder : folders) {
        if (folder.empty()) continue;
        const std::string prefix = Url::file_url(folder, true).text();
        // Compared as URLs, not as paths, so two spellings of one folder, such as /a/./doc and
        // /a/doc, give one rule.
        if (std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end()) continue;
        prefixes.push_back(prefix);
        rules += R"(,{"trigger":{"url-filter":)" + jsonString("^" + literalPattern(prefix)) +
                 R"(,"url-filter-is-case-sensitive":true},"action":{"type":"ignore-previous-rules"}})";
    }
    return rules + "]";
}

// Preferences and values are separate maps; the same key may be set in one and missing in the
// other.
std::optional<bool> WebViewConfiguration::preference(const std::string &key) const {
    return lookUp(preferences_, key);
}

std::optional<bool> WebViewConfiguration::value(const std::string &key) const {
    return lookUp(values_, key);
}

// Kept apart from the engine so that a finish task still in the queue can tell that the engine is
// gone. The handler lives here too, because the task needs it and must not touch the engine
// itself.
struct HeadlessWebEngine::Navigation {
    std::uint64_t newest = 0;
    FinishHandler handler;
    std::vector<std::uint64_t> finished;
};

HeadlessWebEngine::HeadlessWebEngine() : navigation_(std::make_shared<Navigation>()) {}
HeadlessWebEngine::~HeadlessWebEngine() = default;

void HeadlessWebEngine::configure(const WebViewConfiguration &configuration) {
    configuration_ = configuration;
}

void HeadlessWebEngine::setFinishHandler(FinishHandler handler) {
    navigation_->handler = std::move(handler);
}

void HeadlessWebEngine::setNavigationHandler(NavigationHandler handler) {
    navigationHandler_ = std::move(handler);
}

NavigationDecision HeadlessWebEngine::pageNavigates(const NavigationAction &action) const {
    NavigationAction fromPage = action;
    // A page's navigation must not pass as the web view's own load, which decideNavigation would
    // allow without looking at the URL.
    fromPage.ownLoad = false;
    return navigationHandler_ ? navigationHandler_(fromPage) : NavigationDecision::refuse;
}

void HeadlessWebEngine::load(const std::string &html, const std::optional<std::string> &baseURL,
                             const std::vector<std::filesystem::path> &fileFolders,
                             std::uint64_t navigationId) {
    // Recorded at once, so loads() also lists loads that are replaced before they finish, while
    // finishedNavigations() leaves them out.
    events_.push_back({Event::Kind::Load, html, baseURL, navigationId, fileFolders, 0});
    navigation_->newest = navigationId;
    mainQueue().async([weak = std::weak_ptr<Navigation>(navigation_), navigationId] {
        const std::shared_ptr<Navigation> navigation = weak.lock();
        // With loads 1 and 2 made before the queue runs, the task of 1 finds newest at 2 and
        // stops; the task of 2 goes on.
        if (!navigation || navigation->newest != navigationId) return;
        // Noted before the handler is called and even when there is none, so a handler that asks
        // for the finished navigations finds its own among them.
        navigation->finished.push_back(navigationId);
        // A copy: the handler may replace itself or end the engine.
        const FinishHandler handler = navigation->handler;
        if (handler) handler(navigationId);
    });
}

void HeadlessWebEngine::evaluateJavaScript(const std::string &script) {
    events_.push_back({Event::Kind::Script, script, std::nullopt, 0, {}, 0});
}

void HeadlessWebEngine::setPageZoom(double zoom) {
    // Records whatever it is given; repeated and invalid zooms are filtered out earlier, in
    // WebView::setPageZoom.
    events_.push_back({Event::Kind::Zoom, {}, std::nullopt, 0, {}, zoom});
}

std::vector<HeadlessWebEngine::Event> HeadlessWebEngine::eventsOfKind(Event::Kind kind) const {
    std::vector<Event> found;
    for (const Event &event : events_) {
        if (event.kind == kind) found.push_back(event);
    }
    return found;
}

std::vector<HeadlessWebEngine::Event> HeadlessWebEngine::loads() const {
    return eventsOfKind(Event::Kind::Load);
}

std::vector<std::string> HeadlessWebEngine::scripts() const {
    std::vector<std::string> found;
    for (const Event &event : eventsOfKind(Event::Kind::Script)) found.push_back(event.text);
    return found;
}

std::vector<double> HeadlessWebEngine::zoomChanges() const {
    std::vector<double> found;
    for (const Event &event : eventsOfKind(Event::Kind::Zoom)) found.push_back(event.zoom);
    return found;
}

const std::vector<std::uint64_t> &HeadlessWebEngine::finishedNavigations() const {
    return navigation_->finished;
}

// Affects web views made afterwards; those that exist keep their engine.
void setWebEngineFactory(std::function<std::unique_ptr<WebEngine>()> factory) {
    std::lock_guard lock(factoryMutex);
    engineFactory() = std::move(factory);
}

// engine_ is never null after this, because makeEngine falls back to a headless engine; the other
// methods use it without a check.
WebView::WebView(WebViewConfiguration configuration, std::unique_ptr<WebEngine> engine)
    : configuration_(std::move(configuration)),
      engine_(engine ? std::move(engine) : makeEngine()) {
    assertMainThread();
    // Comes before both handlers and any load, as the engine's contract asks.
    engine_->configure(configuration_);
    // The engine belongs to this view, so it cannot call back after it.
    engine_->setFinishHandler([this](std::uint64_t navigationId) { engineDidFinish(navigationId); });
    engine_->setNavigationHandler(
        [this](const NavigationAction &action) { return decideNavigation(action); });
}

WebView::~WebView() = default;

void WebView::loadHTMLString(const std::string &html, std::optional<std::string> baseURL,
                             std::vector<std::filesystem::path> fileFolders) {
    assertMainThread();
    // The page's state is stored before the engine is called, since decideNavigation compares
    // against url_ and the engine may ask during the load. Numbers start at 1, so 0 means that
    // nothing was loaded yet.
    html_ = html;
    url_ = std::move(baseURL);
    fileFolders_ = std::move(fileFolders);
    engine_->load(html_, url_, fileFolders_, ++lastNavigationId_);
}

void WebView::evaluateJavaScript(const std::string &script) {
    assertMainThread();
    engine_->evaluateJavaScript(script);
}

void WebView::setPageZoom(double zoom) {
    assertMainThread();
    // The finite test is needed for NaN, which passes the other two comparisons.
    if (!std::isfinite(zoom) || zoom <= 0 || zoom == pageZoom_) return;
    pageZoom_ = zoom;
    engine_->setPageZoom(zoom);
}

void WebView::setNavigationDelegate(std::weak_ptr<WebNavigationDelegate> delegate) {
    assertMainThread();
    delegate_ = std::move(delegate);
}

std::shared_ptr<WebNavigationDelegate> WebView::navigationDelegate() const {
    assertMainThread();
    return delegate_.lock();
}

NavigationDecision WebView::decideNavigation(const NavigationAction &action) {
    assertMainThread();
    // Tested first, so a navigation that opens a window is refused even when it is marked as an
    // own load or leads to a fragment.
    if (!action.newWindow) {
        if (action.ownLoad) return NavigationDecision::allow;
        const std::string page = url_.value_or("about:blank");
        const std::size_t fragment = action.url.find('#');
        // Both sides are compared as text up to their first #. Without a base URL the page counts
        // as about:blank, so about:blank#part is allowed. A URL without a # is refused even if it
        // equals the page's, since that would load it again.
        if (fragment != std::string::npos &&
            std::string_view(action.url).substr(0, fragment) ==
                std::string_view(page).substr(0, page.find('#'))) {
            return NavigationDecision::allow;
        }
    }
    // Both conditions must hold, so a link activated by a script is refused without telling the
    // delegate. The locked pointer keeps the delegate alive during the call.
    if (action.kind == NavigationAction::Kind::linkActivated && action.userGesture) {
        if (const std::shared_ptr<WebNavigationDelegate> delegate = delegate_.lock()) {
            delegate->didRefuseLinkActivation(*this, action.url);
        }
    }
    return NavigationDecision::refuse;
}

void WebView::engineDidFinish(std::uint64_t navigationId) {
    assertMainThread();
    // An engine may report a load that was replaced meanwhile; only the
    // page now loading counts.
    if (navigationId != lastNavigationId_) return;
    // A finish that arrives with no delegate set is not kept for one set later. The delegate may
    // start another load from this call; it gets a new number and its own report.
    if (const std::shared_ptr<WebNavigationDelegate> delegate = delegate_.lock()) {
        delegate->didFinishNavigation(*this);
    }
}

}  // namespace platform::ui
