// lumetta-viewer's window mode over GTK 4 and WebKitGTK.
#include "lumetta_viewer_window.h"

#include <gtk/gtk.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "platform/queues.h"
#include "platform/ui/gtk/glib_main_queue.h"
#include "platform/ui/gtk/gtk_open_panel.h"
#include "platform/ui/gtk/gtk_presenter.h"
#include "platform/ui/gtk/webkit_engine.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/preview_host.h"
#include "preview/presentation/preview_controller.h"
#include "preview/presentation/preview_web_view.h"

namespace {

namespace fs = std::filesystem;
using platform::ui::gtk::GtkPresenter;

// The page is given this long to draw after it finished loading before
// its picture is taken; without a picture by the deadline the run fails.
constexpr unsigned kSettleMilliseconds = 600;
constexpr unsigned kLoadDeadlineSeconds = 60;

std::string titleFor(const fs::path &file) { return file.filename().string(); }

}  // namespace

int runViewerWindow(const ViewerWindowOptions &options) {
    const auto started = std::chrono::steady_clock::now();
    if (!gtk_init_check()) {
        std::cerr << "lumetta-viewer: there is no display to show the preview on (set DISPLAY or "
                     "WAYLAND_DISPLAY), or use --dump to run it without one\n";
        return 1;
    }
    platform::MainQueue &queue = platform::MainQueue::shared();
    platform::ui::gtk::GLibMainQueueSource queueSource(queue);
    platform::ui::gtk::useWebKitEngines();
    int status = 0;
    {
        GtkPresenter presenter;
        platform::ui::setPresenter(&presenter);
        platform::ui::gtk::GtkOpenPanelPresenter panels;
        platform::ui::setOpenPanelPresenter(&panels);
        GMainLoop *loop = g_main_loop_new(nullptr, FALSE);

        platform::ui::PreviewHost host(LTQLPreview::makePreviewController, options.size);
        std::size_t shown = 0;
        host.window()->title = titleFor(options.files[shown]);
        auto quit = [&] {
            host.close();
            g_main_loop_quit(loop);
        };
        presenter.onCloseRequest = [&](platform::ui::Window &) { quit(); };
        presenter.onKey = [&](platform::ui::Window &window, unsigned keyval) {
            if (keyval == GDK_KEY_Escape || keyval == GDK_KEY_space) {
                quit();
                return true;
            }
            const bool next = keyval == GDK_KEY_Right;
            if ((next || keyval == GDK_KEY_Left) && options.files.size() > 1) {
                const std::size_t count = options.files.size();
                shown = next ? (shown + 1) % count : (shown + count - 1) % count;
                window.title = titleFor(options.files[shown]);
                window.setNeedsUpdate();
                if (auto controller = host.controller()) {
                    controller->preparePreviewOfFile(options.files[shown],
                                                     [](std::optional<std::string>) {});
                }
                return true;
            }
            return false;
        };

        host.open(options.files[shown], [](std::optional<std::string>) {});

        struct Waiting {
            GtkPresenter *presenter;
            platform::ui::PreviewHost *host;
            const ViewerWindowOptions *options;
            GMainLoop *loop;
            int *status;
            std::chrono::steady_clock::time_point started;
            bool loaded = false;
        } waiting{&presenter, &host, &options, loop, &status, started};
        auto &engine =
            dynamic_cast<platform::ui::gtk::WebKitEngine &>(LTQLPreview::sharedWebView()->engine());
        engine.onLoadFinished = [&waiting] {
            if (waiting.loaded) return;
            waiting.loaded = true;
            if (waiting.options->reportLoadTime) {
                const auto elapsed = std::chrono::steady_clock::now() - waiting.started;
                std::cout << "page loaded after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                          << " ms\n"
                          << std::flush;
            }
            if (!waiting.options->screenshot) return;
            g_timeout_add(kSettleMilliseconds, +[](gpointer data) -> gboolean {
                auto *state = static_cast<Waiting *>(data);
                GtkWindow *window = state->presenter->gtkWindowFor(*state->host->window());
                // A busy display may show and draw the window well after the
                // page loaded: the picture is tried again until the deadline.
                if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window)) ||
                    !platform::ui::gtk::writeWindowPNG(window,
                                                       state->options->screenshot->string())) {
                    return G_SOURCE_CONTINUE;
                }
                state->host->close();
                g_main_loop_quit(state->loop);
                return G_SOURCE_REMOVE;
            }, &waiting);
        };
        if (options.screenshot) {
            g_timeout_add_seconds(kLoadDeadlineSeconds, +[](gpointer data) -> gboolean {
                // Still running: no picture was taken in time.
                auto *state = static_cast<Waiting *>(data);
                if (state->loaded) {
                    std::cerr << "lumetta-viewer: cannot write the picture to "
                              << state->options->screenshot->string() << "\n";
                } else {
                    std::cerr << "lumetta-viewer: the page did not finish loading\n";
                }
                *state->status = 1;
                state->host->close();
                g_main_loop_quit(state->loop);
                return G_SOURCE_REMOVE;
            }, &waiting);
        }

        g_main_loop_run(loop);
        while (g_source_remove_by_user_data(&waiting)) {
        }
        engine.onLoadFinished = nullptr;
        host.close();
        queue.run_until_idle();
        LTQLPreview::resetPresentationForTesting();
        platform::ui::setOpenPanelPresenter(nullptr);
        platform::ui::setPresenter(nullptr);
        g_main_loop_unref(loop);
    }
    return status;
}
