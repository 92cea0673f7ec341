// The runtime of the form model: the application's windows, each showing
// one form view; the passes that build every window's node tree again
// after a change (a write through a binding, a change of the settings suite
// by another process); the appear, change, sheet and notification
// modifiers; menus, alerts and the window list; and the input people (or
// tests) give, addressed to nodes by their identity.
//
// A pass builds each visible window's tree, gives every node its identity
// (its parent's, "/", then its own id or its kind and position), runs the
// appear and change actions the pass found (in tree order), then lets the
// back end mirror the result. Actions that write ask for another pass.
//
// Main thread only (platform::ui::assertMainThread).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notifications.h"
#include "platform/ui/form.h"

namespace platform::ui::form {

class Application;

// A window showing one form view.
class Window {
public:
    std::string title() const { return title_; }
    double width() const { return width_; }
    double height() const { return height_; }
    const std::shared_ptr<View> &view() const { return view_; }
    bool isVisible() const { return visible_; }

    // Shows the window in front of the others.
    void makeKeyAndOrderFront();
    // Hides it; it keeps its view and state and may be shown again.
    void orderOut();

    // The tree of the last pass: a node of kind Window labelled with the
    // title, the view's body as its child, then a Sheet node for each sheet
    // presented (the front one last), then the alert, if any.
    const Node &tree() const { return tree_; }

private:
    friend class Application;
    std::string title_;
    double width_ = 0;
    double height_ = 0;
    std::shared_ptr<View> view_;
    bool visible_ = false;
    Node tree_;
};

// What mirrors the windows to people: the GTK back end. Without one the
// runtime is headless.
class Backend {
public:
    virtual ~Backend() = default;
    // After every pass, with every window (visible or not) and the menus.
    virtual void mirror(Application &application) = 0;
    // The application was asked to come to the front.
    virtual void activate() {}
};

class Application {
public:
    static Application &shared();

    // ---- Windows ----
    // A new window, shown and in front, with the view as its content.
    std::shared_ptr<Window> openWindow(std::string title, double width, double height,
                                       std::shared_ptr<View> view);
    // In the order they were opened.
    const std::vector<std::shared_ptr<Window>> &windows() const { return windows_; }
    // The visible window in front (the last one brought to the front).
    std::shared_ptr<Window> frontWindow() const;
    // Brings the application to the front (activateIgnoringOtherApps).
    void activate();
    bool isActive() const { return active_; }
    // Called on the main queue when the last visible window was hidden.
    void setLastWindowHiddenHandler(std::function<void()> handler);

    // Removes every window, the menus, an alert and what the passes kept;
    // for tests.
    void closeAllWindows();

    // ---- Menus: built again at every pass ----
    void setMenus(std::function<std::vector<Node>()> build);
    const std::vector<Node> &menus() const { return menus_; }

    // ---- Alerts: one at a time, over the front window ----
    // The completion gets the index of the button chosen (0 for the first,
    // and for Return; Escape chooses the last).
    void showAlert(std::string title, std::string message,
                   std::vector<std::string> buttons = {"OK"},
                   std::function<void(std::size_t)> completion = {});

    // ---- Passes ----
    // One pass on the main queue, soon; requests before it runs are one.
    void setNeedsRender();
    // A pass now.
    void render();
    // Whether a pass has been asked for and not run yet.
    bool needsRender() const { return renderRequested_; }
    // How many passes ran; for tests and waiting.
    std::size_t passCount() const { return passes_; }

    // ---- Input, to nodes by identity; false when no such enabled control
    // is shown ----
    // A button, a menu item, or a tab (selects it).
    bool click(std::string_view id);
    bool toggle(std::string_view id, bool on);
    // A picker's or a list's row by its tag.
    bool pick(std::string_view id, std::string_view tag);
    // Replaces a text editor's text.
    bool type(std::string_view id, std::string text);
    // Return or Escape in the front sheet (else the front window): the
    // enabled button with that key equivalent; Escape without one dismisses
    // a sheet or the alert. False when nothing took the key.
    bool pressKey(KeyEquivalent key);
    // Dismisses the front sheet of a window (its flag becomes false).
    bool dismissFrontSheet(Window &window);

    // ---- Queries ----
    // The node with this identity in the last pass (every window and the
    // menus); nullptr when there is none.
    const Node *find(std::string_view id) const;
    // The identity of the first tab, button or toggle labelled `label` that
    // is shown in the front sheet, else the front window (hidden tab pages
    // do not count), in dump order.
    std::optional<std::string> findControl(std::string_view label) const;

    // ---- Back end ----
    void setBackend(Backend *backend);
    Backend *backend() const { return backend_; }

private:
    friend class Window;
    Application() = default;
    struct PassState;

    std::vector<std::shared_ptr<Window>> windows_;
    std::vector<std::shared_ptr<Window>> frontOrder_;
    std::function<std::vector<Node>()> buildMenus_;
    std::function<void()> lastWindowHidden_;
    std::vector<Node> menus_;
    Backend *backend_ = nullptr;
    bool active_ = false;
    bool renderRequested_ = false;
    std::size_t passes_ = 0;
    std::shared_ptr<PassState> state_;
};

// Bindings tell the runtime which settings a pass read, so that a change
// of one of them by another process builds the trees again.
void noteSettingRead(const SettingsSuite &suite, const std::string &key);

// The text of --dump-ui: one line per node, two spaces per level (see the
// program's help); windows in order, then menus, then the pasteboard.
std::string dump(const Application &application);

// ---- Pasteboard ----------------------------------------------------------

// The general pasteboard: plain text. The GTK back end mirrors it to the
// clipboard.
class Pasteboard {
public:
    static Pasteboard &general();
    void clearContents();
    void setString(std::string text);
    const std::optional<std::string> &string() const { return text_; }
    // Counts changes, so that a back end sees when to mirror.
    std::size_t changeCount() const { return changes_; }

private:
    std::optional<std::string> text_;
    std::size_t changes_ = 0;
};

}  // namespace platform::ui::form
