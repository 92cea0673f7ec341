// Times the preview window on a real display (run it under
// tests/window/under_xvfb.sh): how long until the window of a document is
// usable, and how much main-thread time a sidebar click, a sidebar scroll
// and a window resize cost once it is.
//
// "Usable" is: the page finished loading, the sidebar holds the document's
// rows, the model's views are mirrored, and a frame was painted after all
// of that. A click, scroll or resize is timed from the input to the end of
// the first frame painted after the model's update pass it caused; the
// time is the main thread's CPU time over that span (the wall time to the
// frame is printed beside it). Prints medians.
#include "platform/queues.h"
#include "platform/ui/gtk/glib_main_queue.h"
#include "platform/ui/gtk/gtk_presenter.h"
#include "platform/ui/gtk/webkit_engine.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/preview_host.h"
#include "preview/presentation/preview_controller.h"
#include "preview/presentation/preview_views.h"
#include "preview/presentation/preview_web_view.h"
#include "preview/presentation/toc_sidebar.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double threadMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs GLib's main loop until `done` holds or `limit` passed; the loop
// sleeps between events, so waiting costs no CPU time.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    const guint tick = g_timeout_add(5, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool reached = done();
    while (!reached && Clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        reached = done();
    }
    g_source_remove(tick);
    return reached;
}

// The GTK presenter, counting the model's update passes it mirrored and
// the main-thread time the mirroring took.
class CountingPresenter final : public platform::ui::Presenter {
public:
    platform::ui::gtk::GtkPresenter gtk;
    int updates = 0;
    double mirrorMilliseconds = 0;
    void windowDidOpen(platform::ui::Window &window) override { gtk.windowDidOpen(window); }
    void windowDidUpdate(platform::ui::Window &window) override {
        const double before = threadMilliseconds();
        gtk.windowDidUpdate(window);
        mirrorMilliseconds += threadMilliseconds() - before;
        ++updates;
    }
    void windowDidClose(platform::ui::Window &window) override { gtk.windowDidClose(window); }
};

struct Sample {
    double cpu = 0;
    double wall = 0;
    double mirror = 0;  // of cpu, in the presenter's passes
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printRow(const char *what, const std::vector<Sample> &samples, int missed) {
    std::vector<double> cpu, wall, mirror;
    for (const auto &sample : samples) {
        cpu.push_back(sample.cpu);
        wall.push_back(sample.wall);
        mirror.push_back(sample.mirror);
    }
    std::printf("  %-15s %7.2f ms main-thread time (%.2f ms mirroring the model), %7.2f ms to the "
                "painted frame (median of %zu",
                what, median(cpu), median(mirror), median(wall), samples.size());
    if (missed > 0) std::printf("; %d without a new frame", missed);
    std::printf(")\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    const auto started = Clock::now();
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumetta-bench-window FILE [REPEATS]\n");
        return 2;
    }
    const fs::path document = fs::absolute(argv[1]);
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    char folderTemplate[] = "/tmp/lumetta-bench-window-XXXXXX";
    if (!mkdtemp(folderTemplate)) return 1;
    const fs::path folder = folderTemplate;
    setenv("LUMETTA_GROUP_CONTAINER", (folder / "group").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "lumetta-bench-window: no display\n");
        return 1;
    }
    int status = 0;
    {
        platform::MainQueue &queue = platform::MainQueue::shared();
        platform::ui::gtk::GLibMainQueueSource queueSource(queue);
        platform::ui::gtk::useWebKitEngines();
        CountingPresenter presenter;
        platform::ui::setPresenter(&presenter);

        platform::ui::PreviewHost host(LTQLPreview::makePreviewController, {900, 700});
        bool loaded = false;
        double loadedAfter = 0;
        auto &engine = dynamic_cast<platform::ui::gtk::WebKitEngine &>(
            LTQLPreview::sharedWebView()->engine());
        engine.onLoadFinished = [&] {
            if (!loaded) loadedAfter = millisecondsSince(started);
            loaded = true;
        };
        double answeredAfter = 0;
        host.open(document, [&](std::optional<std::string>) {
            answeredAfter = millisecondsSince(started);
        });

        const auto outline = LTQLPreview::sharedTOCOutline();
        const auto scrollView = LTQLPreview::sharedTOCScrollView();
        GtkWindow *window = nullptr;
        int paints = 0;
        double shownAfter = 0;
        auto ready = [&] {
            window = presenter.gtk.gtkWindowFor(*host.window());
            const bool shown = window && gtk_widget_get_mapped(GTK_WIDGET(window)) &&
                               outline->numberOfRows() > 0 && outline->rows()[0].view &&
                               presenter.gtk.widgetFor(*outline->rows()[0].view);
            if (shown && shownAfter == 0) shownAfter = millisecondsSince(started);
            return loaded && shown;
        };
        if (!pumpUntil(ready, std::chrono::seconds(300))) {
            std::fprintf(stderr, "lumetta-bench-window: the window did not come up with its page "
                                 "and sidebar rows\n");
            return 1;
        }
        GdkFrameClock *frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
        g_signal_connect(frameClock, "after-paint",
                         G_CALLBACK(+[](GdkFrameClock *, gpointer data) { ++*static_cast<int *>(data); }),
                         &paints);
        const int paintsBefore = paints;
        gtk_widget_queue_draw(GTK_WIDGET(window));
        pumpUntil([&] { return paints > paintsBefore; }, std::chrono::seconds(30));
        const double usable = millisecondsSince(started);
        std::printf("  window usable   %7.0f ms (preview ready at %.0f ms, window shown with its "
                    "sidebar at %.0f ms, page loaded at %.0f ms; %d sidebar rows; %.0f ms "
                    "main-thread time)\n",
                    usable, answeredAfter, shownAfter, loadedAfter, outline->numberOfRows(),
                    threadMilliseconds());
        std::fflush(stdout);
        pumpUntil([] { return false; }, std::chrono::milliseconds(500));  // let it settle

        // One input: from `act` to the end of the first frame painted after
        // the model's next update pass.
        int missed = 0;
        auto measure = [&](const std::function<void()> &act) {
            const int updatesBefore = presenter.updates;
            const double mirrorBefore = presenter.mirrorMilliseconds;
            const double cpuBefore = threadMilliseconds();
            const auto wallBefore = Clock::now();
            act();
            bool painted = pumpUntil([&] { return presenter.updates > updatesBefore; },
                                     std::chrono::seconds(5));
            const int paintsAfterUpdate = paints;
            painted = painted && pumpUntil([&] { return paints > paintsAfterUpdate; },
                                           std::chrono::seconds(2));
            if (!painted) ++missed;
            Sample sample{threadMilliseconds() - cpuBefore, millisecondsSince(wallBefore),
                          presenter.mirrorMilliseconds - mirrorBefore};
            pumpUntil([] { return false; }, std::chrono::milliseconds(60));
            return sample;
        };

        GtkWidget *scroller = presenter.gtk.widgetFor(*scrollView);
        GtkAdjustment *vertical =
            scroller ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)) : nullptr;
        if (!vertical) {
            std::fprintf(stderr, "lumetta-bench-window: the sidebar has no scroll bar\n");
            return 1;
        }

        // Clicks on rows on screen, as the outline's click gesture makes them.
        std::vector<Sample> clicks;
        for (int i = 0; i < repeats; ++i) {
            const double top = gtk_adjustment_get_value(vertical);
            const int firstShown = static_cast<int>(top / outline->rowHeight());
            const int row = std::min(outline->numberOfRows() - 1, firstShown + 1 + (i * 5) % 20);
            clicks.push_back(measure([&] { outline->clickRow(row); }));
        }
        printRow("sidebar click", clicks, missed);

        // The sidebar's scroll bar moved to places all over the outline.
        missed = 0;
        std::vector<Sample> scrolls;
        for (int i = 0; i < repeats; ++i) {
            const double range =
                gtk_adjustment_get_upper(vertical) - gtk_adjustment_get_page_size(vertical);
            const double to = range * (((i + 1) * 37) % 100) / 100.0;
            scrolls.push_back(measure([&] { gtk_adjustment_set_value(vertical, to); }));
        }
        printRow("sidebar scroll", scrolls, missed);

        // The window resized by its toolkit, as people drag its corner.
        missed = 0;
        std::vector<Sample> resizes;
        for (int i = 0; i < repeats; ++i) {
            const int width = i % 2 ? 900 : 1000;
            const int height = i % 2 ? 700 : 760;
            resizes.push_back(measure([&] { gtk_window_set_default_size(window, width, height); }));
        }
        printRow("window resize", resizes, missed);
        if (host.window()->contentSize().width != (repeats % 2 ? 1000 : 900)) {
            std::fprintf(stderr, "lumetta-bench-window: the window did not follow the resizes\n");
            status = 1;
        }

        engine.onLoadFinished = nullptr;
        host.close();
        queue.run_until_idle();
        LTQLPreview::resetPresentationForTesting();
        platform::ui::setPresenter(nullptr);
    }
    std::error_code error;
    fs::remove_all(folder, error);
    return status;
}
