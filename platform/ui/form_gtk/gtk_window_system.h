// The form model's window system on GTK 4: after every pass of the runtime
// each visible form window is a GtkWindow showing its tree (NodeMirror),
// each sheet a modal window over it, the menus a menu bar in every window,
// the pasteboard the display's clipboard. Closing a window hides it
// through the model; Return and Escape go to the model as key presses.
// GTK must be initialised and a display open.
//
// Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/form_gtk/menu_bar.h"
#include "platform/ui/form_gtk/node_mirror.h"
#include "platform/ui/form_window_system.h"
#include "platform/ui/gtk/glib_main_queue.h"
#include "platform/ui/gtk/gtk_open_panel.h"

typedef struct _GMainLoop GMainLoop;
typedef struct _GtkWindow GtkWindow;

namespace platform::ui::form::gtk {

class GtkWindowSystem final : public WindowSystem {
public:
    GtkWindowSystem();
    ~GtkWindowSystem() override;
    GtkWindowSystem(const GtkWindowSystem &) = delete;
    GtkWindowSystem &operator=(const GtkWindowSystem &) = delete;

    void mirror(Application &application) override;
    void activate() override;
    void run() override;
    void quit() override;
    void screenshot(std::filesystem::path file, std::function<void(bool)> done) override;

    // The toolkit window people see in front for the model's front window:
    // its front sheet, else the window itself; nullptr when none is shown.
    GtkWindow *frontGtkWindow() const;

    struct WindowMirror;

private:
    WindowMirror &mirrorFor(const std::shared_ptr<Window> &window);
    void mirrorWindow(WindowMirror &mirror, const Window &window);
    void mirrorPasteboard();

    ui::gtk::GLibMainQueueSource queueSource_;
    ui::gtk::GtkOpenPanelPresenter openPanels_;
    GMainLoop *loop_ = nullptr;
    bool quitBeforeRun_ = false;
    std::vector<std::unique_ptr<WindowMirror>> windows_;
    MenuBar menus_;
    std::weak_ptr<Window> front_;
    std::size_t pasteboardChanges_ = 0;
    std::vector<unsigned> screenshotSources_;
};

}  // namespace platform::ui::form::gtk
