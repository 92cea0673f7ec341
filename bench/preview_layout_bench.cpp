// Times the preview window's layout under window resizes: the shared view
// tree in a host view, the sidebar installed, the settings suite on disk in
// a temporary group container, and every pass the resize brings (the
// resize handler, the window's layout pass, the queued and delayed syncs)
// run to the end on a manual clock. Prints the time per resize.
#include "platform/queues.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "preview/ltql_preferences.h"
#include "preview/presentation/layout_passes.h"
#include "preview/presentation/preview_views.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class HostController : public platform::ui::ViewController {
protected:
    std::shared_ptr<platform::ui::View> loadView() override {
        return std::make_shared<LTQLPreview::PreviewHostView>();
    }
};

void pinRootInto(const std::shared_ptr<platform::ui::View> &host) {
    using platform::ui::Edge;
    const auto root = LTQLPreview::sharedRootView();
    if (root->superview() == host) {
        LTQLPreview::syncSplitLayout();
        LTQLPreview::scheduleLayout();
        return;
    }
    root->setTranslatesAutoresizingMask(false);
    host->addSubview(root);
    root->pin(Edge::Top, host, Edge::Top);
    root->pin(Edge::Leading, host, Edge::Leading);
    root->pin(Edge::Trailing, host, Edge::Trailing);
    root->pin(Edge::Bottom, host, Edge::Bottom);
}

}  // namespace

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

    LTQLPreferences::registerPreferenceDefaults();
    LTQLPreview::installLayoutPassOperations();
    auto controller = std::make_shared<HostController>();
    auto window = platform::ui::Window::create({900, 700});
    const auto host = controller->view();
    host->setAutoresizingMask(platform::ui::AutoresizeWidth | platform::ui::AutoresizeHeight);
    host->setFrame(window->contentView()->bounds());
    window->contentView()->addSubview(host);
    auto &operations = LTQLPreview::presentation().operations;
    operations.attachSharedRootView = [](const auto &hostView) { pinRootInto(hostView); };
    operations.registry = [&] {
        return LTQLPreview::RegistrySnapshot{controller, host, window};
    };
    auto splitDelegate = std::make_shared<LTQLPreview::SidebarSplitDelegate>();
    LTQLPreview::sharedSplitView()->setDelegate(splitDelegate);
    pinRootInto(host);
    LTQLPreview::installWindowResizeObserver();
    window->makeKeyAndOrderFront();
    LTQLPreview::presentation().layout.sidebarWanted = true;
    LTQLPreview::runLayoutPasses();
    settle();

    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < resizes; ++i) {
        // Widths sweep 600..1580 and back, as a window edge dragged to and fro.
        const int step = i % 100;
        const double width = 600 + 20 * (step < 50 ? step : 99 - step);
        window->setContentSize({width, 700 + static_cast<double>(i % 7)});
        settle();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    LTQLPreferences::sharedSuite().synchronize();

    std::printf("6. Preview window layout, in process\n\n");
    std::printf("  %d window resizes through the whole layout (sidebar shown, settings on disk)\n",
                resizes);
    std::printf("  %.1f us per resize, %.3f s in all\n\n", seconds * 1e6 / resizes, seconds);

    LTQLPreview::resetPresentationForTesting();
    platform::ui::setMainQueue(nullptr);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}
