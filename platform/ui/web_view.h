// The web view the preview shows its page in: one page at a time, loaded
// from a string, scripts run without waiting for their results, a page zoom
// and a delegate told when a load finished. The page shown is the one the
// web view was given and nothing else: the engine asks before every
// navigation, and only the web view's own loads and moves within the page
// go ahead. A page loads local files only from the folders given with it.
// What draws the page is a replaceable web engine: the headless one here
// records what it was asked to do, so every use of the web view is tested
// without a display.
#pragma once

#include "platform/ui/view.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// How a web view is set up; fixed once the web view is made.
class WebViewConfiguration {
public:
    bool javaScriptEnabled = true;

    // Preferences ("allowFileAccessFromFileURLs", ...) and configuration
    // values ("allowUniversalAccessFromFileURLs", ...) by key; nullopt for a
    // key never set.
    void setPreference(const std::string &key, bool value) { preferences_[key] = value; }
    std::optional<bool> preference(const std::string &key) const;
    void setValue(const std::string &key, bool value) { values_[key] = value; }
    std::optional<bool> value(const std::string &key) const;

private:
    std::map<std::string, bool> preferences_;
    std::map<std::string, bool> values_;
};

class WebView;

// A navigation the engine is about to make, as it reports it.
struct NavigationAction {
    enum class Kind { linkActivated, formSubmitted, backForward, reload, other };
    std::string url;
    Kind kind = Kind::other;
    bool userGesture = false;  // a click or key press of the user's started it
    bool newWindow = false;    // it would open another window
    // The load the web view asked the engine for (loadHTMLString), which
    // only the engine can tell apart from the page's own navigations.
    bool ownLoad = false;
};

enum class NavigationDecision { allow, refuse };

class WebNavigationDelegate {
public:
    virtual ~WebNavigationDelegate() = default;
    virtual void didFinishNavigation(WebView &webView) = 0;
    // The user activated a link that leads out of the page; the web view
    // does not follow it. The delegate may open it elsewhere.
    virtual void didRefuseLinkActivation(WebView &, const std::string & /*url*/) {}
};

// What draws pages for a web view. A finished load is reported through the
// finish handler on a later main-queue turn, and only for the newest load.
class WebEngine {
public:
    using FinishHandler = std::function<void(std::uint64_t navigationId)>;
    // Asked before every navigation; an engine without one refuses all but
    // its own loads.
    using NavigationHandler = std::function<NavigationDecision(const NavigationAction &)>;
    virtual ~WebEngine() = default;
    // Called once by the web view, before anything is loaded.
    virtual void configure(const WebViewConfiguration &) {}
    virtual void setFinishHandler(FinishHandler handler) = 0;
    virtual void setNavigationHandler(NavigationHandler) {}
    // `fileFolders`: the only folders the page may load files from (see
    // fileLoadRules); the engine blocks every other file: load of the page.
    virtual void load(const std::string &html, const std::optional<std::string> &baseURL,
                      const std::vector<std::filesystem::path> &fileFolders,
                      std::uint64_t navigationId) = 0;
    virtual void evaluateJavaScript(const std::string &script) = 0;
    virtual void setPageZoom(double zoom) = 0;
};

// The rules, in WebKit's content-blocker JSON, that block every file: load
// of a page (scripts, styles, fonts, media; the page itself, loaded from a
// string, is none) except of files below one of the folders. A folder
// stands for its file URL as the web view writes it (made absolute, "." and
// ".." removed, escaped as platform::Url::file_url does), compared
// case-sensitively and up to its closing "/", so that "/a/doc" does not let
// in "/a/docs2". No folders: no file loads at all. URLs are compared as
// written: a symbolic link inside an allowed folder leads wherever it points.
std::string fileLoadRules(const std::vector<std::filesystem::path> &folders);

// An engine without a display: it keeps, in order, what it was asked to
// do, and finishes each load on the next main-queue turn unless a newer
// load came first.
class HeadlessWebEngine final : public WebEngine {
public:
    struct Event {
        enum class Kind { Load, Script, Zoom };
        Kind kind;
        std::string text;                    // the HTML of a load, the script
        std::optional<std::string> baseURL;  // of a load
        std::uint64_t navigationId = 0;      // of a load
        std::vector<std::filesystem::path> fileFolders;  // of a load
        double zoom = 0;                     // of a zoom change
    };

    HeadlessWebEngine();
    ~HeadlessWebEngine() override;

    void configure(const WebViewConfiguration &configuration) override;
    void setFinishHandler(FinishHandler handler) override;
    void setNavigationHandler(NavigationHandler handler) override;
    void load(const std::string &html, const std::optional<std::string> &baseURL,
              const std::vector<std::filesystem::path> &fileFolders,
              std::uint64_t navigationId) override;
    void evaluateJavaScript(const std::string &script) override;
    void setPageZoom(double zoom) override;

    const std::vector<Event> &events() const { return events_; }
    std::vector<Event> loads() const;
    std::vector<std::string> scripts() const;
    std::vector<double> zoomChanges() const;
    // The navigations reported as finished, in order.
    const std::vector<std::uint64_t> &finishedNavigations() const;
    const std::optional<WebViewConfiguration> &configuration() const { return configuration_; }

    // A navigation the page would start (a link, a refresh, a script): the
    // decision of the web view's handler.
    NavigationDecision pageNavigates(const NavigationAction &action) const;

private:
    struct Navigation;
    std::vector<Event> eventsOfKind(Event::Kind kind) const;

    std::vector<Event> events_;
    std::optional<WebViewConfiguration> configuration_;
    // Shared with the finish tasks on the main queue, which hold it weakly
    // so that a task outliving the engine does nothing.
    std::shared_ptr<Navigation> navigation_;
    NavigationHandler navigationHandler_;
};

// Makes the engine of every web view made without one; an empty factory,
// or one that makes nothing, gives headless engines (the default).
void setWebEngineFactory(std::function<std::unique_ptr<WebEngine>()> factory);

class WebView : public View {
public:
    // A null engine is made by the web engine factory.
    explicit WebView(WebViewConfiguration configuration,
                     std::unique_ptr<WebEngine> engine = nullptr);
    ~WebView() override;

    const WebViewConfiguration &configuration() const { return configuration_; }
    WebEngine &engine() const { return *engine_; }

    // Loads a page; each load is a new navigation and replaces the one in
    // progress. The page may load files from `fileFolders` only (none: no
    // files at all); its base URL does not widen that.
    void loadHTMLString(const std::string &html, std::optional<std::string> baseURL,
                        std::vector<std::filesystem::path> fileFolders = {});
    // The last load's base URL, HTML and file folders.
    const std::optional<std::string> &url() const { return url_; }
    const std::string &htmlString() const { return html_; }
    const std::vector<std::filesystem::path> &fileFolders() const { return fileFolders_; }

    // Runs a script in the page; its result is not waited for.
    void evaluateJavaScript(const std::string &script);

    // 1 is the page's own size. Values that are not finite and positive are
    // ignored; a value equal to the current one does not reach the engine.
    double pageZoom() const { return pageZoom_; }
    void setPageZoom(double zoom);

    // Held weakly: a delegate that went away is not called.
    void setNavigationDelegate(std::weak_ptr<WebNavigationDelegate> delegate);
    std::shared_ptr<WebNavigationDelegate> navigationDelegate() const;

    // Whether the engine may make a navigation: its own loads and moves to
    // a fragment of the page on screen go ahead; everything else (links to
    // other pages, refreshes, scripts, forms, frames, new windows, history)
    // is refused, and a link the user activated is handed to the delegate.
    NavigationDecision decideNavigation(const NavigationAction &action);

private:
    void engineDidFinish(std::uint64_t navigationId);

    WebViewConfiguration configuration_;
    std::unique_ptr<WebEngine> engine_;
    std::weak_ptr<WebNavigationDelegate> delegate_;
    std::optional<std::string> url_;
    std::string html_;
    std::vector<std::filesystem::path> fileFolders_;
    std::uint64_t lastNavigationId_ = 0;
    double pageZoom_ = 1;
};

}  // namespace platform::ui
