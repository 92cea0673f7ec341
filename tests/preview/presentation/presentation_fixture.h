// A fresh presentation state for each test, with the layout passes in place,
// the split view's sidebar delegate, and a stand-in for the controller side:
// a host view in a window of a given size that the shared tree is pinned
// into, and a registry naming them.
#pragma once

#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "preview/ltql_preferences.h"
#include "preview/presentation/controller_registry.h"
#include "preview/presentation/layout_passes.h"
#include "preview/presentation/preview_views.h"
#include "preview/presentation/preview_web_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "ui_test_queue.h"

namespace presentation_test {

class StandInController : public platform::ui::ViewController {
protected:
    std::shared_ptr<platform::ui::View> loadView() override {
        return std::make_shared<LTQLPreview::PreviewHostView>(
            platform::ui::Rect(0, 0, 800, 600));
    }
};

// A controller that records the requests it gets.
class StubController : public LTQLPreview::PreviewControllerBase {
public:
    std::optional<std::filesystem::path> source;
    std::vector<std::filesystem::path> prepared;

    std::optional<std::filesystem::path> sourceFileURL() const override { return source; }
    void preparePreview(const std::filesystem::path &url, Completion completion) override {
        prepared.push_back(url);
        if (completion) completion(std::nullopt);
    }
    void preparePreviewOfFile(const std::filesystem::path &file, Completion completion) override {
        preparePreview(file, std::move(completion));
    }

protected:
    std::shared_ptr<platform::ui::View> loadView() override {
        return std::make_shared<LTQLPreview::PreviewHostView>();
    }
};

class PresentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        LTQLPreview::resetPresentationForTesting();
        LTQLPreview::resetControllerRegistryForTesting();
        LTQLPreview::installLayoutPassOperations();
        auto &operations = LTQLPreview::presentation().operations;
        operations.attachSharedRootView = [](const std::shared_ptr<LTQLPreview::PreviewHostView> &host) {
            pinRootInto(host);
        };
        operations.registry = [this] {
            return LTQLPreview::RegistrySnapshot{controller, hostView,
                                                 hostView ? hostView->window() : nullptr};
        };
        LTQLPreview::sharedSplitView()->setDelegate(splitDelegate);
        platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
        for (const char *key : {"fontSizePercent", "fluidWindowZoom", "showTableOfContents"}) {
            suite.remove(key);
        }
        LTQLPreferences::registerPreferenceDefaults();
    }

    void TearDown() override {
        LTQLPreview::resetPresentationForTesting();
        LTQLPreview::resetControllerRegistryForTesting();
    }

    // The shared tree pinned to the four edges of the host view.
    static void pinRootInto(const std::shared_ptr<LTQLPreview::PreviewHostView> &host) {
        using platform::ui::Edge;
        const auto root = LTQLPreview::sharedRootView();
        if (root->superview() == host) {
            host->addSubview(root);  // to the front
            LTQLPreview::syncSplitLayout();
            LTQLPreview::scheduleLayout();
            return;
        }
        root->removeFromSuperview();
        for (const auto &pin : root->activePins()) {
            pin->deactivate();
        }
        root->setTranslatesAutoresizingMask(false);
        host->addSubview(root);
        root->pin(Edge::Top, host, Edge::Top);
        root->pin(Edge::Leading, host, Edge::Leading);
        root->pin(Edge::Trailing, host, Edge::Trailing);
        root->pin(Edge::Bottom, host, Edge::Bottom);
    }

    // A window of `size` whose content holds the controller's host view with
    // the shared tree in it, laid out.
    void showIn(platform::ui::Size size) {
        window = platform::ui::Window::create(size);
        hostView = std::static_pointer_cast<LTQLPreview::PreviewHostView>(controller->view());
        hostView->setAutoresizingMask(platform::ui::AutoresizeWidth | platform::ui::AutoresizeHeight);
        hostView->setFrame(window->contentView()->bounds());
        window->contentView()->addSubview(hostView);
        pinRootInto(hostView);
        LTQLPreview::installWindowResizeObserver();
        window->makeKeyAndOrderFront();
        LTQLPreview::runLayoutPasses();
        settle();
    }

    // Runs the main queue, moving the clock on, until nothing is left to
    // run; false when it keeps finding work.
    bool settle() {
        for (int round = 0; round < 100; ++round) {
            main.drain();
            main.clock->advance(std::chrono::seconds(1));
            if (main.drain() == 0) {
                return true;
            }
        }
        return false;
    }

    double sidebarWidth() const {
        const auto container = LTQLPreview::sidebarContainer();
        return container->superview() ? container->frame().width() : -1;
    }

    ui_test::ScopedMainQueue main;
    std::shared_ptr<StandInController> controller = std::make_shared<StandInController>();
    std::shared_ptr<LTQLPreview::SidebarSplitDelegate> splitDelegate =
        std::make_shared<LTQLPreview::SidebarSplitDelegate>();
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<LTQLPreview::PreviewHostView> hostView;
};

}  // namespace presentation_test
