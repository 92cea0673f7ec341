/*
 * Runs web pages in a WebKitGTK view on behalf of the platform's web view. A load first turns its
 * permitted folders into content filter rules; if those are already in force the page loads at
 * once, otherwise it waits until the store has compiled them. WebKit's signals then ask the
 * navigation handler about page navigations and report the end of a load. The signal callbacks and
 * the compilation callback work on one State object, which the engine shares with them by raw and
 * by weak pointer. Script results come back separately, through a callback held on the heap.
 */
#include "platform/ui/gtk/webkit_engine.h"

#include <webkit/webkit.h>

#include <system_error>

namespace platform::ui::gtk {

// Everything the callbacks need, kept apart from the engine. Signal handlers hold it as a raw
// pointer, so they must be disconnected before it goes; a running compilation holds it weakly and
// finds nothing once the engine is gone.
struct WebKitEngine::State {
    WebKitWebView *view = nullptr;  // owned: a reference taken at creation
    FinishHandler finish;
    NavigationHandler navigate;
    std::uint64_t newestNavigation = 0;
    // The address of the load asked for and not yet committed: the first
    // navigation to it that no page started is that load.
    std::optional<std::string> pendingLoad;
    WebKitEngine *engine = nullptr;

    // The file-load rules are compiled before the page that needs them
    // loads; meanwhile that page waits here. Only the newest load's
    // compilation counts.
    struct WaitingLoad {
        std::string html;
        std::optional<std::string> baseURL;
        std::string rules;
    };
    WebKitUserContentFilterStore *filterStore = nullptr;  // owned
    std::string filterFolder;  // the store's private folder, removed with the engine
    std::string rulesInForce;  // empty before the first filter
    std::optional<WaitingLoad> waiting;
    // Goes up by one with every load(), so a compilation can tell whether a newer load has
    // replaced the one it was started for.
    std::uint64_t filterGeneration = 0;

    void loadNow(const std::string &html, const std::optional<std::string> &baseURL) {
        // Set before the load starts, because decidePolicy compares the coming navigation with it.
        // WebKit reports a page without a base address as about:blank, hence the fallback.
        pendingLoad = baseURL.value_or("about:blank");
        webkit_web_view_load_html(view, html.c_str(), baseURL ? baseURL->c_str() : nullptr);
    }
};

namespace {

constexpr const char *kFilterIdentifier = "file-loads";

// Travels through the asynchronous save as its user data. filterCompiled takes ownership of it and
// frees it on every path.
struct FilterTicket {
    std::weak_ptr<WebKitEngine::State> state;
    std::uint64_t generation;
};

// Puts a compiled filter in place of the one in force and loads the page
// that waited for it. Should the rules not compile, the page loads without
// a base address: WebKit lets such a page load no file at all.
void filterCompiled(GObject *source, GAsyncResult *result, gpointer data) {
    std::unique_ptr<FilterTicket> ticket(static_cast<FilterTicket *>(data));
    GError *error = nullptr;
    WebKitUserContentFilter *filter = webkit_user_content_filter_store_save_finish(
        WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    const std::shared_ptr<WebKitEngine::State> state = ticket->state.lock();
    // A result counts only for the newest load. If load 1 is compiling when load 2 arrives, the
    // generation becomes 2, and the result carrying 1 changes neither the filters nor the page.
    if (state && ticket->generation == state->filterGeneration && state->waiting) {
        WebKitEngine::State::WaitingLoad load = std::move(*state->waiting);
        // Cleared before loading, so the waiting page is started once.
        state->waiting.reset();
        WebKitUserContentManager *manager = webkit_web_view_get_user_content_manager(state->view);
        webkit_user_content_manager_remove_all_filters(manager);
        // Stays empty if compilation failed, so a later load does not take the failed rules for
        // the ones in force.
        state->rulesInForce.clear();
        if (filter) {
            // The filter has to be in place before loadNow, or the page's first file requests
            // would go out without it.
            webkit_user_content_manager_add_filter(manager, filter);
            state->rulesInForce = std::move(load.rules);
            state->loadNow(load.html, load.baseURL);
        } else {
            g_warning("the page's file rules do not compile (%s); it loads no files",
                      error ? error->message : "no reason given");
            state->loadNow(load.html, std::nullopt);
        }
    }
    // Runs for outdated results too, since the finish call hands over the error or the filter
    // either way.
    g_clear_error(&error);
    if (filter) webkit_user_content_filter_unref(filter);
}

void loadChanged(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
    auto *state = static_cast<WebKitEngine::State *>(data);
    // Once a page is committed, a later navigation to the same address is no longer taken for the
    // engine's own load.
    if (event == WEBKIT_LOAD_COMMITTED) state->pendingLoad.reset();
    if (event != WEBKIT_LOAD_FINISHED) return;
    // The numbered finish handler runs before the engine's general onLoadFinished; either may be
    // unset.
    if (state->finish) state->finish(state->newestNavigation);
    if (state->engine && state->engine->onLoadFinished) state->engine->onLoadFinished();
}

NavigationAction::Kind navigationKind(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationAction::Kind::linkActivated;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationAction::Kind::formSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationAction::Kind::backForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationAction::Kind::reload;
        // Loads started by the program arrive here as well, which is why decidePolicy looks for
        // its own load among the navigations of kind other.
        default: return NavigationAction::Kind::other;
    }
}

gboolean decidePolicy(WebKitWebView *, WebKitPolicyDecision *decision,
                      WebKitPolicyDecisionType type, gpointer data) {
    // A response decision is a different object type from a navigation decision, so it must leave
    // before the cast below. FALSE hands it to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto *state = static_cast<WebKitEngine::State *>(data);
    WebKitNavigationAction *navigation = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(navigation));
    NavigationAction action;
    action.url = uri ? uri : "";
    action.kind = navigationKind(webkit_navigation_action_get_navigation_type(navigation));
    action.userGesture = webkit_navigation_action_is_user_gesture(navigation);
    action.newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // Recognises the load that loadNow started. After a load without a base address, pendingLoad
    // is "about:blank": the first plain navigation there is marked ownLoad and clears it, so a
    // second one counts as the page's. A link click or a new window to that address never matches.
    if (!action.newWindow && state->pendingLoad && action.kind == NavigationAction::Kind::other &&
        !action.userGesture && action.url == *state->pendingLoad) {
        action.ownLoad = true;
        state->pendingLoad.reset();
    }
    // Without a handler the answer is no, and that includes the engine's own loads, so the handler
    // must be set before the first load.
    const bool allowed =
        state->navigate && state->navigate(action) == NavigationDecision::allow;
    if (allowed) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    // TRUE tells WebKit that the decision has been made here.
    return TRUE;
}

bool isCopyAction(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return true;
        // Separators and custom entries have no stock copy action either, so they end up here and
        // are removed.
        default: return false;
    }
}

// Keeps the copy items of the page's context menu; no menu when none is
// left.
gboolean contextMenu(WebKitWebView *, WebKitContextMenu *menu, WebKitHitTestResult *, gpointer) {
    // Removing an entry changes the menu's own list, so the loop walks a shallow copy. Only the
    // copy's nodes are freed afterwards; the entries belong to the menu.
    GList *items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList *item = items; item; item = item->next) {
        auto *entry = static_cast<WebKitContextMenuItem *>(item->data);
        if (!isCopyAction(webkit_context_menu_item_get_stock_action(entry))) {
            webkit_context_menu_remove(menu, entry);
        }
    }
    g_list_free(items);
    // TRUE stops WebKit from showing the menu.
    return webkit_context_menu_get_n_items(menu) == 0;
}

}  // namespace

WebKitEngine::WebKitEngine() : state_(std::make_shared<State>()) {
    state_->engine = this;
    // A new widget has a floating reference; sinking it makes the reference the engine's own, so
    // the view outlives removal from a parent.
    state_->view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));
    g_signal_connect(state_->view, "load-changed", G_CALLBACK(loadChanged), state_.get());
    g_signal_connect(state_->view, "decide-policy", G_CALLBACK(decidePolicy), state_.get());
    g_signal_connect(state_->view, "context-menu", G_CALLBACK(contextMenu), state_.get());
    GError *error = nullptr;
    // Replaces the X's with a unique suffix, giving each engine a folder of its own. Without a
    // folder there is no store, and load() falls back to loading without a base address.
    if (char *folder = g_dir_make_tmp("lumetta-page-rules-XXXXXX", &error)) {
        state_->filterFolder = folder;
        g_free(folder);
        state_->filterStore = webkit_user_content_filter_store_new(state_->filterFolder.c_str());
    } else {
        g_warning("no folder for the page's file rules (%s); pages load no files", error->message);
        g_clear_error(&error);
    }
}

WebKitEngine::~WebKitEngine() {
    // Comes first, because someone else's reference may keep the view alive after this destructor,
    // and its signals would then reach a freed State.
    g_signal_handlers_disconnect_by_data(state_->view, state_.get());
    state_->engine = nullptr;
    if (GtkWidget *parent = gtk_widget_get_parent(GTK_WIDGET(state_->view))) {
        (void)parent;
        gtk_widget_unparent(GTK_WIDGET(state_->view));
    }
    g_object_unref(state_->view);
    // The store is released before its folder is deleted.
    if (state_->filterStore) g_object_unref(state_->filterStore);
    if (!state_->filterFolder.empty()) {
        std::error_code error;
        // The error code form does not throw, so a folder that cannot be removed does not end the
        // program from a destructor.
        std::filesystem::remove_all(state_->filterFolder, error);
    }
}

void WebKitEngine::configure(const WebViewConfiguration &configuration) {
    WebKitSettings *settings = webkit_web_view_get_settings(state_->view);
    webkit_settings_set_enable_javascript(settings, configuration.javaScriptEnabled);
    webkit_settings_set_allow_file_access_from_file_urls(
        settings, configuration.preference("allowFileAccessFromFileURLs").value_or(false));
    webkit_settings_set_allow_universal_access_from_file_urls(
        settings, configuration.value("allowUniversalAccessFromFileURLs").value_or(false));
    // From here on the settings are fixed to off, whatever the configuration says.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_top_navigation_to_data_urls(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
}

void WebKitEngine::setFinishHandler(FinishHandler handler) { state_->finish = std::move(handler); }

void WebKitEngine::setNavigationHandler(NavigationHandler handler) {
    state_->navigate = std::move(handler);
}

void WebKitEngine::load(const std::string &html, const std::optional<std::string> &baseURL,
                        const std::vector<std::filesystem::path> &fileFolders,
                        std::uint64_t navigationId) {
    state_->newestNavigation = navigationId;
    // Raised even when this load needs no compilation, so that an older one still running cannot
    // replace this page when it ends.
    const std::uint64_t generation = ++state_->filterGeneration;  // drops an older compilation
    state_->waiting.reset();
    std::string rules = fileLoadRules(fileFolders);
    // Rules are compared as text: loading again with folders that give the same rules skips
    // compilation and starts the page immediately.
    if (rules == state_->rulesInForce) {
        state_->loadNow(html, baseURL);
        return;
    }
    if (!state_->filterStore) {
        state_->loadNow(html, std::nullopt);
        return;
    }
    // Copies the text, so it must come before the rules are moved into the waiting load.
    GBytes *source = g_bytes_new(rules.data(), rules.size());
    // Stored before the save starts, since filterCompiled loads only what it finds waiting.
    state_->waiting = State::WaitingLoad{html, baseURL, std::move(rules)};
    webkit_user_content_filter_store_save(state_->filterStore, kFilterIdentifier, source, nullptr,
                                          filterCompiled, new FilterTicket{state_, generation});
    g_bytes_unref(source);
}

void WebKitEngine::evaluateJavaScript(const std::string &script) {
    // No callback is given, so the script's result and any error it raises are dropped.
    webkit_web_view_evaluate_javascript(state_->view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void WebKitEngine::setPageZoom(double zoom) { webkit_web_view_set_zoom_level(state_->view, zoom); }

GtkWidget *WebKitEngine::widget() const { return GTK_WIDGET(state_->view); }

namespace {

using TextCallback = std::function<void(std::optional<std::string>)>;

// Hands a script's result, as text, to the callback that `data` holds.
template <JSCValue *(*finishScript)(WebKitWebView *, GAsyncResult *, GError **)>
void deliverScriptResult(GObject *source, GAsyncResult *result, gpointer data) {
    std::unique_ptr<TextCallback> finish(static_cast<TextCallback *>(data));
    GError *error = nullptr;
    JSCValue *value = finishScript(WEBKIT_WEB_VIEW(source), result, &error);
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
}

}  // namespace

// The callback moves to the heap because the evaluation ends after this method has returned;
// deliverScriptResult takes it back.
void WebKitEngine::evaluateForText(const std::string &script, TextCallback done) {
    webkit_web_view_evaluate_javascript(
        state_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr, deliverScriptResult<webkit_web_view_evaluate_javascript_finish>,
        new TextCallback(std::move(done)));
}

// The text is run as the body of an async function, so it needs a return to give a result, and a
// returned promise is settled before the callback runs.
void WebKitEngine::awaitScript(const std::string &body, TextCallback done) {
    webkit_web_view_call_async_javascript_function(
        state_->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        nullptr, deliverScriptResult<webkit_web_view_call_async_javascript_function_finish>,
        new TextCallback(std::move(done)));
}

void useWebKitEngines() {
    // Every call of the factory builds a separate engine, with its own view, state and rules
    // folder.
    setWebEngineFactory([] { return std::make_unique<WebKitEngine>(); });
}

}  // namespace platform::ui::gtk
