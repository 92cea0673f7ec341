#include "quick_look_window.h"

#include <chrono>
#include <functional>
#include <iostream>

#include "host/app_shell.h"
#include "platform/queues.h"
#include "platform/ui/form_window_system.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/open_panel.h"

namespace quick_look {
namespace {

using namespace std::chrono_literals;
using platform::ui::form::Application;

// How long one step may wait for the work before it to settle.
constexpr auto kSettleLimit = 30s;
constexpr auto kTick = 5ms;

// Runs the steps one by one on the main queue, each once the main queue,
// background work and the form's passes are idle (or kSettleLimit passed),
// and calls `done` once all ran and the work settled again.
class Script : public std::enable_shared_from_this<Script> {
public:
    Script(std::vector<UIStep> steps, platform::ui::ScriptedOpenPanelPresenter *panels,
           std::function<void(bool)> done)
        : steps_(std::move(steps)), panels_(panels), done_(std::move(done)) {}

    void start() {
        deadline_ = std::chrono::steady_clock::now() + kSettleLimit;
        platform::ui::asyncOnMainQueue([self = shared_from_this()] { self->tick(); });
    }

private:
    static bool settled() {
        platform::MainQueue &main = platform::ui::mainQueue();
        const auto due = main.next_due_time();
        return platform::GlobalQueue::shared().idle() && !Application::shared().needsRender() &&
               !(due && *due <= main.clock().now());
    }

    void later() {
        platform::ui::mainQueue().async_after(kTick, [self = shared_from_this()] { self->tick(); });
    }

    void tick() {
        if (!settled() && std::chrono::steady_clock::now() < deadline_) return later();
        if (next_ == steps_.size()) return done_(true);
        const UIStep &step = steps_[next_++];
        deadline_ = std::chrono::steady_clock::now() + kSettleLimit;
        if (step.kind == UIStep::Kind::choose) {
            if (panels_) panels_->addAnswer(step.value);
            return later();
        }
        Application &application = Application::shared();
        const std::optional<std::string> id = application.findControl(step.value);
        if (!id) {
            std::cerr << "lumetta-quick-look: no tab, button or toggle labelled \"" << step.value
                      << "\" is shown\n";
            return done_(false);
        }
        const platform::ui::form::Node *node = application.find(*id);
        if (node->kind == platform::ui::form::Kind::Toggle) {
            application.toggle(*id, !node->isOn);
        } else {
            application.click(*id);
        }
        later();
    }

    std::vector<UIStep> steps_;
    std::size_t next_ = 0;
    platform::ui::ScriptedOpenPanelPresenter *panels_;
    std::function<void(bool)> done_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

int dumpUI(const std::vector<UIStep> &steps) {
    platform::ui::ScriptedOpenPanelPresenter panels;
    platform::ui::setOpenPanelPresenter(&panels);
    LTQLHost::LumettaQuickLookApp app;
    app.showMainWindow();
    int code = 0;
    platform::MainQueue &main = platform::ui::mainQueue();
    std::make_shared<Script>(steps, &panels, [&](bool ok) {
        code = ok ? 0 : 1;
        main.stop();
    })->start();
    main.run();
    platform::ui::setOpenPanelPresenter(nullptr);
    if (code == 0) std::cout << platform::ui::form::dump(Application::shared());
    return code;
}

int screenshotUI(const std::filesystem::path &file, const std::vector<UIStep> &steps) {
    std::string reason;
    std::unique_ptr<platform::ui::form::WindowSystem> windows =
        platform::ui::form::loadWindowSystem(reason);
    if (!windows) {
        std::cerr << "lumetta-quick-look: cannot show a window: " << reason << "\n";
        return 2;
    }
    Application &application = Application::shared();
    application.setBackend(windows.get());
    LTQLHost::LumettaQuickLookApp app;
    app.showMainWindow();
    int code = 1;
    std::make_shared<Script>(steps, nullptr, [&](bool ok) {
        if (!ok) return windows->quit();
        windows->screenshot(file, [&](bool written) {
            if (written) {
                code = 0;
            } else {
                std::cerr << "lumetta-quick-look: cannot write " << file << "\n";
            }
            windows->quit();
        });
    })->start();
    windows->run();
    application.setBackend(nullptr);
    return code;
}

}  // namespace quick_look
