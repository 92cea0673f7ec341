// What the window tests share: a GLib main loop pumped until a condition
// holds, and a fixture that shows a document in a real window (GTK 4 and
// WebKitGTK on a virtual display, see under_xvfb.sh).
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/ui/gtk/glib_main_queue.h"
#include "platform/ui/gtk/gtk_presenter.h"
#include "platform/ui/gtk/webkit_engine.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/preview_host.h"
#include "preview/ltql_preferences.h"
#include "preview/presentation/controller_registry.h"
#include "preview/presentation/display_cache.h"
#include "preview/presentation/preview_controller.h"
#include "preview/presentation/preview_views.h"
#include "preview/presentation/preview_web_view.h"
#include "preview/presentation/toc_sidebar.h"
#include "temp_folder.h"

namespace window_test {

namespace fs = std::filesystem;
using namespace LTQLPreview;
using platform::ui::gtk::GtkPresenter;
using platform::ui::gtk::WebKitEngine;

// Runs GLib's main loop until the condition holds or the time is up.
inline bool pumpUntil(const std::function<bool()> &condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return true;
}

inline void pumpFor(std::chrono::milliseconds time) {
    pumpUntil([] { return false; }, time);
}

// Where a widget lies in its window, in the window's root coordinates.
inline graphene_rect_t boundsInWindow(GtkWidget *widget) {
    graphene_rect_t bounds;
    GtkWidget *root = GTK_WIDGET(gtk_widget_get_root(widget));
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, root, &bounds));
    return bounds;
}

class WindowTest : public ::testing::Test {
protected:
    // One group container for the process: its notification centre is
    // process-wide and stays with the container it first saw.
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check()) << "no display";
        home = new test_support::TempFolder("window-test");
        setenv("LUMETTA_GROUP_CONTAINER", (home->path() / "group").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home->path() / "cache").c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete home;
        home = nullptr;
    }

    void SetUp() override {
        resetPresentationForTesting();
        resetControllerRegistryForTesting();
        clearDisplayCache();
        platform::ui::gtk::useWebKitEngines();
        platform::ui::setPresenter(&presenter);
    }
    void TearDown() override {
        host.reset();
        pumpFor(std::chrono::milliseconds(50));
        resetPresentationForTesting();
        platform::ui::setPresenter(nullptr);
    }

    // Shows `file` in a window and waits for its page to finish loading.
    void show(const fs::path &file, platform::ui::Size size = {1000, 700}) {
        host = std::make_unique<platform::ui::PreviewHost>(makePreviewController, size);
        bool answered = false;
        host->open(file, [&](std::optional<std::string>) { answered = true; });
        ASSERT_TRUE(pumpUntil([&] { return answered; }));
        engine().onLoadFinished = [this] { ++loads; };
        ASSERT_TRUE(pumpUntil([&] { return loads > 0; })) << "the page did not load";
        pumpFor(std::chrono::milliseconds(300));  // the layout passes that follow
    }
    WebKitEngine &engine() { return dynamic_cast<WebKitEngine &>(sharedWebView()->engine()); }

    // The page's answer to a script, as text.
    std::string ask(const std::string &script) {
        std::optional<std::string> answer;
        bool done = false;
        engine().evaluateForText(script, [&](std::optional<std::string> text) {
            answer = std::move(text);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return answer.value_or("");
    }

    fs::path write(const std::string &name, const std::string &text) {
        const fs::path path = home->path() / name;
        std::ofstream(path) << text;
        return path;
    }

    // Three headings far enough apart that the page can scroll to the last.
    fs::path threeHeadings() {
        std::string filler;
        for (int i = 0; i < 60; ++i) filler += "Paragraph " + std::to_string(i) + " of filler text.\n\n";
        return write("three.md", "# First\n\n" + filler + "## Second\n\n" + filler + "## Third\n\n" + filler);
    }

    static inline test_support::TempFolder *home = nullptr;
    platform::ui::gtk::GLibMainQueueSource queueSource{platform::MainQueue::shared()};
    GtkPresenter presenter;
    std::unique_ptr<platform::ui::PreviewHost> host;
    int loads = 0;
};

}  // namespace window_test
