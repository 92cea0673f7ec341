// The web engine of windows people see: a WebKitGTK web view that loads
// the pages, runs the scripts and zooms, tells the model when the newest
// load finished, and asks it before every navigation. A page loads files
// only from its folders: a content filter of fileLoadRules, compiled before
// the page loads, blocks the rest. Its context menu offers copying only (no
// opening, saving or reloading).
#pragma once

#include "platform/ui/web_view.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace platform::ui::gtk {

class WebKitEngine final : public WebEngine {
public:
    WebKitEngine();
    ~WebKitEngine() override;

    void configure(const WebViewConfiguration &configuration) override;
    void setFinishHandler(FinishHandler handler) override;
    void setNavigationHandler(NavigationHandler handler) override;
    void load(const std::string &html, const std::optional<std::string> &baseURL,
              const std::vector<std::filesystem::path> &fileFolders,
              std::uint64_t navigationId) override;
    void evaluateJavaScript(const std::string &script) override;
    void setPageZoom(double zoom) override;

    GtkWidget *widget() const;
    // Runs a script and hands its result, as text, to `done` on the main
    // loop (nullopt when the script failed).
    void evaluateForText(const std::string &script,
                         std::function<void(std::optional<std::string>)> done);
    // Runs `body` as the body of an async function in the page and hands
    // the value its promise resolves to, as text, to `done` on the main loop
    // (nullopt when it threw or was rejected).
    void awaitScript(const std::string &body,
                     std::function<void(std::optional<std::string>)> done);
    // Called after each finished load, after the model heard of it.
    std::function<void()> onLoadFinished;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Makes every web view of the model draw with WebKitGTK.
void useWebKitEngines();

}  // namespace platform::ui::gtk
