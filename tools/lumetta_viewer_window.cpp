// lumetta-viewer's window mode over GTK 4 and WebKitGTK.
#include "lumetta_viewer_window.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <iostream>
#include <memory>

#include "platform/queues.h"
#include "platform/ui/gtk/glib_main_queue.h"
#include "platform/ui/gtk/gtk_open_panel.h"
#include "platform/ui/gtk/gtk_presenter.h"
#include "platform/ui/gtk/webkit_engine.h"
#include "platform/ui/gtk/window_png.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/preview_host.h"
#include "preview/presentation/preview_controller.h"
#include "preview/presentation/preview_web_view.h"

namespace {

namespace fs = std::filesystem;
using platform::ui::gtk::GtkPresenter;

// A picture is taken once the page says its scripts are done (code
// highlighted, diagrams and formulas drawn) and two frames were drawn after
// that. These deadlines grow with the machine's load, so that a busy
// machine still gets the whole page.
constexpr double kLoadDeadlineSeconds = 60;
constexpr double kSettleDeadlineSeconds = 20;

constexpr const char *kPageSettledScript = R"(
const waits = [];
if (window.previewScriptsDone) waits.push(window.previewScriptsDone);
const startup = window.MathJax && window.MathJax.startup;
if (startup && startup.promise) waits.push(startup.promise);
if (document.fonts) waits.push(document.fonts.ready);
await Promise.all(waits.map(wait => Promise.resolve(wait).catch(() => null)));
await new Promise(resolve => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return 'settled';
)";

// How much slower than idle the machine is likely to run now: the load
// average per processor, at least 1 and at most 8.
double loadFactor() {
    double load = 0;
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    if (getloadavg(&load, 1) != 1 || processors < 1) return 1;
    return std::clamp(load / static_cast<double>(processors), 1.0, 8.0);
}

guint seconds(double value) { return static_cast<guint>(std::ceil(value)); }

// What the picture waits for. The page's callbacks may come after the
// window is gone, so they hold it and check `finished`.
struct PictureWait {
    GtkPresenter *presenter;
    platform::ui::PreviewHost *host;
    const ViewerWindowOptions *options;
    GMainLoop *loop;
    int *status;
    std::chrono::steady_clock::time_point started;
    bool loaded = false;
    bool pictureDue = false;
    bool finished = false;
    platform::ui::gtk::WindowPicture lastPicture;
    int pictureTries = 0;
};

// Ends the wait: the window closes and the program's loop stops.
void finishWait(PictureWait &state) {
    state.finished = true;
    state.host->close();
    g_main_loop_quit(state.loop);
}

// Tries the picture on every tick until the window is shown and drawn, and
// writes it once two pictures in a row show the same pixels: the web view
// paints in its own process, a frame or more after the page settled, and a
// busy display maps the window well after that.
constexpr int kMaxPictureTries = 100;

gboolean takePicture(gpointer data) {
    auto *state = static_cast<PictureWait *>(data);
    if (state->finished) return G_SOURCE_REMOVE;
    GtkWindow *window = state->presenter->gtkWindowFor(*state->host->window());
    if (!window || !gtk_widget_get_mapped(GTK_WIDGET(window))) return G_SOURCE_CONTINUE;
    platform::ui::gtk::WindowPicture picture = platform::ui::gtk::WindowPicture::take(window);
    if (!picture) return G_SOURCE_CONTINUE;
    const bool settled = picture.samePixels(state->lastPicture);
    state->lastPicture = std::move(picture);
    if (!settled && ++state->pictureTries < kMaxPictureTries) return G_SOURCE_CONTINUE;
    const std::string &path = state->options->screenshot->string();
    if (const std::error_code error = state->lastPicture.writePNG(path)) {
        std::cerr << "lumetta-viewer: cannot write the picture to " << path << ": "
                  << error.message() << "\n";
        *state->status = 1;
    }
    finishWait(*state);
    return G_SOURCE_REMOVE;
}

void schedulePicture(PictureWait &state) {
    if (state.pictureDue || state.finished) return;
    state.pictureDue = true;
    g_timeout_add(100, takePicture, &state);
}

std::string titleFor(const fs::path &file) { return file.filename().string(); }

// Why the picture could not be written at `path` (its folder must take a
// new file, which is renamed over the name); nothing when it could.
std::optional<std::string> pictureCannotBeWritten(const fs::path &path) {
    std::error_code error;
    if (fs::is_directory(path, error)) return std::string("it is a folder");
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace

int runViewerWindow(const ViewerWindowOptions &options) {
    const auto started = std::chrono::steady_clock::now();
    if (options.screenshot) {
        if (auto why = pictureCannotBeWritten(*options.screenshot)) {
            std::cerr << "lumetta-viewer: cannot write the picture to " << options.screenshot->string()
                      << ": " << *why << "\n";
            return 1;
        }
    }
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

        // A document that cannot be previewed shows its error page, and
        // the program says why and ends with 1 once the window closes.
        host.open(options.files[shown], [&status, &host, file = options.files[shown]](
                                            std::optional<std::string> error) {
            auto controller = std::dynamic_pointer_cast<LTQLPreview::LTQLPreviewViewController>(
                host.controller());
            if (!error && controller && controller->showingErrorPage()) error = controller->errorMessage();
            if (!error) return;
            std::cerr << "lumetta-viewer: " << file.string() << " could not be previewed: " << *error
                      << "\n";
            status = 1;
        });

        auto waiting = std::make_shared<PictureWait>(
            PictureWait{&presenter, &host, &options, loop, &status, started, false, false, false, {}, 0});
        const double slowness = loadFactor();
        auto &engine =
            dynamic_cast<platform::ui::gtk::WebKitEngine &>(LTQLPreview::sharedWebView()->engine());
        engine.onLoadFinished = [waiting, &engine, slowness] {
            if (waiting->loaded) return;
            waiting->loaded = true;
            if (waiting->options->reportLoadTime) {
                const auto elapsed = std::chrono::steady_clock::now() - waiting->started;
                std::cout << "page loaded after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()
                          << " ms\n"
                          << std::flush;
            }
            if (!waiting->options->screenshot) return;
            // A page without scripts, or with scripts off, settles at once.
            engine.awaitScript(kPageSettledScript, [waiting](std::optional<std::string>) {
                schedulePicture(*waiting);
            });
            g_timeout_add_seconds(seconds(kSettleDeadlineSeconds * slowness),
                                  +[](gpointer data) -> gboolean {
                auto *state = static_cast<PictureWait *>(data);
                if (!state->pictureDue && !state->finished) {
                    std::cerr << "lumetta-viewer: the page's scripts did not finish in time; the "
                                 "picture shows the page as it is\n";
                    schedulePicture(*state);
                }
                return G_SOURCE_REMOVE;
            }, waiting.get());
        };
        if (options.screenshot) {
            g_timeout_add_seconds(seconds((kLoadDeadlineSeconds + kSettleDeadlineSeconds + 10) * slowness),
                                  +[](gpointer data) -> gboolean {
                // Still running: no picture was taken in time.
                auto *state = static_cast<PictureWait *>(data);
                std::cerr << (state->loaded ? "lumetta-viewer: the window was never drawn\n"
                                            : "lumetta-viewer: the page did not finish loading\n");
                *state->status = 1;
                finishWait(*state);
                return G_SOURCE_REMOVE;
            }, waiting.get());
        }

        g_main_loop_run(loop);
        waiting->finished = true;
        while (g_source_remove_by_user_data(waiting.get())) {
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
