#include "platform/ui/gtk/webkit_engine.h"

#include <webkit/webkit.h>

namespace platform::ui::gtk {

struct WebKitEngine::State {
    WebKitWebView *view = nullptr;  // owned: a reference taken at creation
    FinishHandler finish;
    std::uint64_t newestNavigation = 0;
    WebKitEngine *engine = nullptr;
};

namespace {

void loadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto *state = static_cast<WebKitEngine::State *>(data);
    if (state->finish) state->finish(state->newestNavigation);
    if (state->engine && state->engine->onLoadFinished) state->engine->onLoadFinished();
}

}  // namespace

WebKitEngine::WebKitEngine() : state_(std::make_shared<State>()) {
    state_->engine = this;
    state_->view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    g_signal_connect(state_->view, "load-changed", G_CALLBACK(loadChanged), state_.get());
}

WebKitEngine::~WebKitEngine() {
    g_signal_handlers_disconnect_by_data(state_->view, state_.get());
    state_->engine = nullptr;
    if (GtkWidget *parent = gtk_widget_get_parent(GTK_WIDGET(state_->view))) {
        (void)parent;
        gtk_widget_unparent(GTK_WIDGET(state_->view));
    }
    g_object_unref(state_->view);
}

void WebKitEngine::configure(const WebViewConfiguration &configuration) {
    WebKitSettings *settings = webkit_web_view_get_settings(state_->view);
    webkit_settings_set_enable_javascript(settings, configuration.javaScriptEnabled);
    webkit_settings_set_allow_file_access_from_file_urls(
        settings, configuration.preference("allowFileAccessFromFileURLs").value_or(false));
    webkit_settings_set_allow_universal_access_from_file_urls(
        settings, configuration.value("allowUniversalAccessFromFileURLs").value_or(false));
}

void WebKitEngine::setFinishHandler(FinishHandler handler) { state_->finish = std::move(handler); }

void WebKitEngine::load(const std::string &html, const std::optional<std::string> &baseURL,
                        std::uint64_t navigationId) {
    state_->newestNavigation = navigationId;
    webkit_web_view_load_html(state_->view, html.c_str(), baseURL ? baseURL->c_str() : nullptr);
}

void WebKitEngine::evaluateJavaScript(const std::string &script) {
    webkit_web_view_evaluate_javascript(state_->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebKitEngine::setPageZoom(double zoom) { webkit_web_view_set_zoom_level(state_->view, zoom); }

GtkWidget *WebKitEngine::widget() const { return GTK_WIDGET(state_->view); }

void WebKitEngine::evaluateForText(const std::string &script,
                                   std::function<void(std::optional<std::string>)> done) {
    auto *callback = new std::function<void(std::optional<std::string>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        state_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
            std::unique_ptr<std::function<void(std::optional<std::string>)>> finish(
                static_cast<std::function<void(std::optional<std::string>)> *>(data));
            GError *error = nullptr;
            JSCValue *value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                g_clear_error(&error);
                (*finish)(std::nullopt);
                return;
            }
            char *text = jsc_value_to_string(value);
            std::optional<std::string> answer = text ? std::optional<std::string>(text) : std::nullopt;
            g_free(text);
            g_object_unref(value);
            (*finish)(std::move(answer));
        },
        callback);
}

void useWebKitEngines() {
    setWebEngineFactory([] { return std::make_unique<WebKitEngine>(); });
}

}  // namespace platform::ui::gtk
