// A window of the view model: a content view of the window's content size,
// visibility and key state, a "did resize" notification and an update pass
// that lays out what needs it and then lets the presenter (if any) mirror
// the window.
#pragma once

#include "platform/notifications.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

// What shows windows to people. The headless model has none; the
// toolkit back end mirrors each window after its update passes.
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void windowDidOpen(Window &window) = 0;
    virtual void windowDidUpdate(Window &window) = 0;
    virtual void windowDidClose(Window &window) = 0;
};
// Sets the process's presenter (nullptr for none). Main thread.
void setPresenter(Presenter *presenter);
Presenter *presenter();

// The operating system's major version, which picks some styles; 26 unless
// a test set another.
int osMajorVersion();
void setOSMajorVersionForTesting(std::optional<int> version);

class Window : public std::enable_shared_from_this<Window> {
public:
    static std::shared_ptr<Window> create(Size contentSize);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // The content view always has the window's content size at (0, 0).
    std::shared_ptr<View> contentView() const;
    void setContentView(const std::shared_ptr<View> &view);
    Size contentSize() const;
    // Resizes the content view and, when the size really changed, notifies
    // the "did resize" observers once.
    void setContentSize(Size size);
    // The part of the content not covered by window decorations: here all
    // of it.
    Rect contentLayoutRect() const;

    std::string title;
    bool isVisible() const { return visible_; }
    bool isKey() const { return key_; }
    // Shows the window and makes it key.
    void makeKeyAndOrderFront();
    // Hides it for good; the views stay in place for their owner to take.
    void close();

    // Observes "did resize" of every window, called on the main thread
    // with the window that resized.
    [[nodiscard]] static Observation observeDidResize(std::function<void(Window &)> observer);

    // Asks for one update pass on the main queue; requests made before it
    // runs, or while it runs, are one pass.
    void setNeedsUpdate();
    // Lays out every view that needs it now (repeating while layout marks
    // more), then lets the presenter mirror the window.
    void updateIfNeeded();

private:
    explicit Window(Size contentSize);

    std::shared_ptr<View> contentView_;
    Size contentSize_;
    bool visible_ = false;
    bool key_ = false;
    bool updateScheduled_ = false;
    bool updating_ = false;
};

}  // namespace platform::ui
