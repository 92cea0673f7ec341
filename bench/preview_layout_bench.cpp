// Times the preview window's layout under window resizes: a page with a
// sidebar shown by the preview controller in its host, the settings suite
// on disk in a temporary group container, and every pass a resize brings
// (the controller's layout, the resize handler, the window's layout pass,
// the queued and delayed syncs) run to the end on a manual clock. Prints
// the time per resize.
#include "platform/queues.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/preview_host.h"
#include "preview/ltql_preferences.h"
#include "preview/presentation/preview_controller.h"
#include "preview/presentation/preview_views.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

int main(int argc, char **argv) {
    const int resizes = argc > 1 ? std::atoi(argv[1]) : 1000;
    char folderTemplate[] = "/tmp/lumetta-bench-layout-XXXXXX";
    if (!mkdtemp(folderTemplate) || resizes <= 0) {
        std::fprintf(stderr, "usage: lumetta-bench-layout [RESIZES]\n");
        return 2;
    }
    const std::filesystem::path folder = folderTemplate;
    setenv("LUMETTA_GROUP_CONTAINER", (folder / "group").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder / "cache").c_str(), 1);
    setenv("TMPDIR", folder.c_str(), 1);

    auto clock = std::make_shared<platform::ManualClock>();
    platform::MainQueue queue(clock);
    platform::ui::setMainQueue(&queue);
    auto settle = [&] {
        queue.run_until_idle();
        clock->advance(std::chrono::seconds(1));
        queue.run_until_idle();
    };

    // A page with a sidebar, shown by the preview controller in its host.
    const std::filesystem::path document = folder / "doc.md";
    std::ofstream(document) << "# Title\n\n## One\n\nText.\n\n## Two\n\nText.\n";
    platform::ui::PreviewHost host(LTQLPreview::makePreviewController, {900, 700});
    bool answered = false;
    host.open(document, [&answered](std::optional<std::string>) { answered = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        settle();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    settle();
    if (!answered || !LTQLPreview::presentation().layout.sidebarInstalled) {
        std::fprintf(stderr, "lumetta-bench-layout: the preview did not come up\n");
        return 1;
    }

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < resizes; ++i) {
        // Widths sweep 600..1580 and back, as a window edge dragged to and fro.
        const int step = i % 100;
        const double width = 600 + 20 * (step < 50 ? step : 99 - step);
        host.resize({width, 700 + static_cast<double>(i % 7)});
        settle();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LTQLPreferences::sharedSuite().synchronize();

    std::printf("6. Preview window layout, in process\n\n");
    std::printf("  %d window resizes through the whole layout (sidebar shown, settings on disk)\n",
                resizes);
    std::printf("  %.1f us per resize, %.3f s in all\n\n", seconds * 1e6 / resizes, seconds);

    host.close();
    settle();
    LTQLPreview::resetPresentationForTesting();
    platform::ui::setMainQueue(nullptr);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}
