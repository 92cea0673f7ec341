#include "quick_look_window.h"

#include <chrono>
#include <deque>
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
//
// It also answers the open panels the clicks open: with the answers of the
// choose steps run so far, in order, else with the choose step right after
// the click (so a path may be given before or after the click that asks for
// it); a panel with no answer is cancelled. An answer no panel took fails
// the script rather than being dropped.
class Script : public std::enable_shared_from_this<Script>,
               public platform::ui::OpenPanelPresenter {
public:
    Script(std::vector<UIStep> steps, std::function<void(bool)> done)
        : steps_(std::move(steps)), done_(std::move(done)) {}

    std::optional<std::filesystem::path> choose(const platform::ui::OpenPanel &) override {
        if (!answers_.empty()) {
            std::filesystem::path answer = std::move(answers_.front());
            answers_.pop_front();
            return answer;
        }
        if (next_ < steps_.size() && steps_[next_].kind == UIStep::Kind::choose) {
            return steps_[next_++].value;
        }
        return std::nullopt;
    }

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
        if (next_ == steps_.size()) {
            if (!answers_.empty()) {
                std::cerr << "lumetta-quick-look: no open panel took --choose "
                          << answers_.front().string() << "\n";
                return done_(false);
            }
            return done_(true);
        }
        const UIStep &step = steps_[next_++];
        deadline_ = std::chrono::steady_clock::now() + kSettleLimit;
        if (step.kind == UIStep::Kind::choose) {
            answers_.emplace_back(step.value);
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
    std::deque<std::filesystem::path> answers_;  // given, not yet taken by a panel
    std::function<void(bool)> done_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

int dumpUI(const std::vector<UIStep> &steps) {
    int code = 0;
    platform::MainQueue &main = platform::ui::mainQueue();
    const auto script = std::make_shared<Script>(steps, [&](bool ok) {
        code = ok ? 0 : 1;
        main.stop();
    });
    platform::ui::setOpenPanelPresenter(script.get());
    LTQLHost::LumettaQuickLookApp app;
    app.showMainWindow();
    script->start();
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
    std::make_shared<Script>(steps, [&](bool ok) {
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
