/*
 * Applies changes to a window at once and defers layout and drawing to a coalesced pass. Changing
 * the content view or size, or showing the window, ends up in setNeedsUpdate, which queues
 * updateIfNeeded on the main queue; that lays out the view tree, then hands a visible window to
 * the presenter. The presenter and the resize observers are process-wide, shared by all windows.
 */
#include "platform/ui/window.h"

#include "platform/ui/main_thread.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

namespace platform::ui {
namespace {

Presenter *currentPresenter = nullptr;
std::optional<int> osVersionForTesting;

struct ResizeObservers {
    std::uint64_t nextId = 1;
    // Shared pointers let a notification round keep calling its copy of the list after an entry is
    // erased.
    std::map<std::uint64_t, std::shared_ptr<std::function<void(Window &)>>> byId;
};

ResizeObservers &resizeObservers() {
    static auto *observers = new ResizeObservers;  // outlives every window
    return *observers;
}

// Layout that keeps marking views dirty is cut off after this many rounds
// of one pass rather than spinning; the next change asks for a new pass.
constexpr int kMaxLayoutRounds = 8;

}  // namespace

void setPresenter(Presenter *presenter) {
    assertMainThread();
    currentPresenter = presenter;
}

Presenter *presenter() { return currentPresenter; }

int osMajorVersion() { return osVersionForTesting.value_or(26); }

void setOSMajorVersionForTesting(std::optional<int> version) { osVersionForTesting = version; }

std::shared_ptr<Window> Window::create(Size contentSize) {
    assertMainThread();
    std::shared_ptr<Window> window(new Window(contentSize));
    // Needs the shared_ptr made above: setContentView calls shared_from_this, which would throw
    // inside the constructor.
    window->setContentView(std::make_shared<View>());
    return window;
}

Window::Window(Size contentSize) : contentSize_(contentSize) {}

Window::~Window() = default;

std::shared_ptr<View> Window::contentView() const {
    assertMainThread();
    return contentView_;
}

void Window::setContentView(const std::shared_ptr<View> &view) {
    assertMainThread();
    // Ignoring null keeps contentView_ non-null after create; setContentSize and updateIfNeeded
    // dereference it unchecked.
    if (!view || view == contentView_) {
        return;
    }
    if (contentView_) {
        contentView_->setWindowRecursively(nullptr);
    }
    view->removeFromSuperview();
    contentView_ = view;
    view->setFrame(Rect({0, 0}, contentSize_));
    view->setWindowRecursively(shared_from_this());
    setNeedsUpdate();
}

Size Window::contentSize() const {
    assertMainThread();
    return contentSize_;
}

void Window::setContentSize(Size size) {
    assertMainThread();
    // Clamped before the comparison, so asking for -5 on a window already 0 wide is no change and
    // notifies nobody.
    size.width = std::max(0.0, size.width);
    size.height = std::max(0.0, size.height);
    if (size == contentSize_) {
        return;
    }
    contentSize_ = size;
    contentView_->setFrame(Rect({0, 0}, size));
    setNeedsUpdate();
    // Observers may cancel themselves or add others while being called.
    std::vector<std::shared_ptr<std::function<void(Window &)>>> observers;
    // An observer cancelled during this round is still called in it; one added waits for the next
    // resize.
    for (const auto &[id, observer] : resizeObservers().byId) {
        observers.push_back(observer);
    }
    // An observer may drop the last outside reference to this window.
    const auto keep = shared_from_this();
    for (const auto &observer : observers) {
        (*observer)(*this);
    }
}

Rect Window::contentLayoutRect() const {
    assertMainThread();
    return Rect({0, 0}, contentSize_);
}

void Window::makeKeyAndOrderFront() {
    assertMainThread();
    const bool opened = !visible_;
    visible_ = true;
    key_ = true;
    if (opened && currentPresenter) {
        currentPresenter->windowDidOpen(*this);
    }
    setNeedsUpdate();
}

void Window::close() {
    assertMainThread();
    if (!visible_) {
        return;
    }
    // Cleared before the presenter is told; a pass still queued will then lay out but skip
    // windowDidUpdate.
    visible_ = false;
    key_ = false;
    if (currentPresenter) {
        currentPresenter->windowDidClose(*this);
    }
}

Observation Window::observeDidResize(std::function<void(Window &)> observer) {
    assertMainThread();
    auto &observers = resizeObservers();
    const std::uint64_t id = observers.nextId++;
    observers.byId.emplace(id, std::make_shared<std::function<void(Window &)>>(std::move(observer)));
    return Observation([id] {
        assertMainThread();
        resizeObservers().byId.erase(id);
    });
}

void Window::setNeedsUpdate() {
    if (updateScheduled_ || updating_) {
        return;
    }
    updateScheduled_ = true;
    // A queued pass does not keep the window alive; if it is gone, the task does nothing.
    std::weak_ptr<Window> weak = weak_from_this();
    mainQueue().async([weak] {
        if (auto window = weak.lock()) {
            window->updateIfNeeded();
        }
    });
}

void Window::updateIfNeeded() {
    assertMainThread();
    updateScheduled_ = false;
    if (updating_) {
        return;
    }
    updating_ = true;
    const auto keep = shared_from_this();
    const auto content = contentView_;
    for (int round = 0; round < kMaxLayoutRounds; ++round) {
        // If round one lays something out and round two nothing, the loop ends after two.
        bool laidOut = false;
        content->layoutSubtree(laidOut);
        if (!laidOut) {
            break;
        }
    }
    // Reset before the presenter runs, so a change it makes can queue another pass.
    updating_ = false;
    if (visible_ && currentPresenter) {
        currentPresenter->windowDidUpdate(*this);
    }
}

}  // namespace platform::ui
