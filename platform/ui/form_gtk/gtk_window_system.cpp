/*
 * Mirrors the application's window models as GTK windows, runs the main loop and takes pictures of
 * windows. A pass enters at mirror(), which updates the menus, drops mirrors whose model is gone,
 * brings each window and its sheets into line, then raises a new front window and copies the
 * pasteboard. Input goes the other way: key and close handlers call the model, and a later pass
 * shows the result. Signal handlers hold plain pointers to WindowMirror objects, so those live on
 * the heap and must not move.
 */
#include "platform/ui/form_gtk/gtk_window_system.h"
#include "platform/ui/gtk/gtk_widgets.h"
#include "platform/ui/gtk/window_png.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "platform/ui/main_thread.h"
#include "platform/ui/open_panel.h"

namespace platform::ui::form::gtk {
namespace {

const char *kStyleSheet = R"(
.lumetta-caption { font-size: smaller; }
.lumetta-headline { font-weight: bold; }
.lumetta-title { font-size: 150%; }
.lumetta-monospaced { font-family: monospace; }
.lumetta-secondary { opacity: 0.6; }
.lumetta-tertiary { opacity: 0.45; }
.lumetta-orange { color: #c35f00; }
.lumetta-red { color: #c01c28; }
.lumetta-group > label { font-weight: bold; }
flowbox.lumetta-flow > flowboxchild { padding: 0; }
.lumetta-alert-title { font-weight: bold; font-size: 115%; }
dropdown popover listview row box > image { margin-left: 8px; }
)";


// GTK takes sizes in whole numbers; halves round away from zero, so 10.5 becomes 11.
int whole(double value) { return static_cast<int>(std::lround(value)); }

// Passes call this each time, so the title is set only when it differs. GTK gives null for a
// window without a title.
void setTitle(GtkWindow *window, const std::string &title) {
    const char *shown = gtk_window_get_title(window);
    if (!shown || title != shown) gtk_window_set_title(window, title.c_str());
}

// Return and Escape are the model's keys: in a window or sheet they go to
// the front sheet's (else the front window's) button with that key. Only
// keys no widget took (Return in a text editor is a new line) get here.
gboolean keyPressed(GtkEventControllerKey *, guint keyval, guint, GdkModifierType, gpointer) {
    KeyEquivalent key = KeyEquivalent::none;
    if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter) {
        key = KeyEquivalent::returnKey;
    } else if (keyval == GDK_KEY_Escape) {
        key = KeyEquivalent::escapeKey;
    } else {
        return FALSE;
    }
    // The model's answer tells GTK whether the key was used; if not, GTK goes on handling it.
    return Application::shared().pressKey(key);
}

void addKeyController(GtkWindow *window) {
    // A new controller works in the bubble phase, which is what lets the focused widget take a key
    // first. The window takes ownership of the controller, so it is not released here.
    GtkEventController *keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed", G_CALLBACK(keyPressed), nullptr);
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

// A picture is taken this long at most after it was asked for.
constexpr gint64 kScreenshotDeadlineMicroseconds = 20'000'000;

}  // namespace

// ---- Windows -------------------------------------------------------------------

struct GtkWindowSystem::WindowMirror {
    // Weak, so that a mirror does not keep a closed window's model alive.
    std::weak_ptr<Window> window;
    GtkWindow *gtkWindow = nullptr;
    GtkWidget *menuBar = nullptr;
    GtkWidget *content = nullptr;  // holds the widget of the window's content node
    NodeMirror nodes;
    struct Sheet {
        std::string id;
        GtkWindow *window = nullptr;
    };
    std::vector<Sheet> sheets;  // the front one last
    bool shown = false;

    ~WindowMirror() {
        MirrorUpdate updating;
        // Sheets go front first, each before the window it lies over. They are set to be destroyed
        // with that parent, so the other order would leave dangling pointers in this list.
        for (auto it = sheets.rbegin(); it != sheets.rend(); ++it) gtk_window_destroy(it->window);
        gtk_window_destroy(gtkWindow);
    }
};

namespace {

// The close button hides a window through the model (whose handler for
// the last window hidden then runs).
gboolean windowCloseRequested(GtkWindow *, gpointer data) {
    auto *mirror = static_cast<GtkWindowSystem::WindowMirror *>(data);
    auto window = mirror->window.lock();
    // TRUE keeps GTK from its default answer to a close request, which would destroy the window
    // while the mirror still points to it.
    if (!window) return TRUE;
    {
        MirrorUpdate updating;
        gtk_widget_set_visible(GTK_WIDGET(mirror->gtkWindow), FALSE);
        mirror->shown = false;
    }
    // Called after the update guard has ended and with `shown` already false, so a pass that
    // follows finds the GTK window hidden and does not hide it again.
    window->orderOut();
    return TRUE;
}

// Closing a sheet dismisses it in the model, which then takes it away.
gboolean sheetCloseRequested(GtkWindow *, gpointer data) {
    auto *mirror = static_cast<GtkWindowSystem::WindowMirror *>(data);
    // The GTK window stays until mirrorWindow() finds no Sheet node for it and destroys it.
    if (auto window = mirror->window.lock()) Application::shared().dismissFrontSheet(*window);
    return TRUE;
}

}  // namespace

GtkWindowSystem::GtkWindowSystem()
    : queueSource_(ui::mainQueue()), loop_(g_main_loop_new(nullptr, FALSE)) {
    platform::ui::gtk::installStyleSheet(kStyleSheet);
    // The presenter is a member of this object, so the destructor has to withdraw it.
    setOpenPanelPresenter(&openPanels_);
}

GtkWindowSystem::~GtkWindowSystem() {
    // Removing a source runs its destroy notify, which frees the job. The callback of a picture
    // still waiting is not called.
    for (const unsigned source : screenshotSources_) g_source_remove(source);
    if (openPanelPresenter() == &openPanels_) setOpenPanelPresenter(nullptr);
    if (Application::shared().backend() == this) Application::shared().setBackend(nullptr);
    // Cleared by hand so that the GTK windows go while the menus and the loop still exist.
    windows_.clear();
    g_main_loop_unref(loop_);
}

GtkWindowSystem::WindowMirror &GtkWindowSystem::mirrorFor(const std::shared_ptr<Window> &window) {
    for (const auto &mirror : windows_) {
        // A mirror whose model is gone locks to null and so matches no live window.
        if (mirror->window.lock() == window) return *mirror;
    }
    auto mirror = std::make_unique<WindowMirror>();
    mirror->window = window;
    mirror->gtkWindow = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(mirror->gtkWindow, window->title().c_str());
    gtk_window_set_default_size(mirror->gtkWindow, whole(window->width()), whole(window->height()));

    GtkWidget *root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    mirror->menuBar = gtk_popover_menu_bar_new_from_model(menus_.model());
    gtk_widget_set_visible(mirror->menuBar, !menus_.empty());
    mirror->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The window's size is the least it can be made.
    gtk_widget_set_size_request(mirror->content, whole(window->width()), whole(window->height()));
    gtk_widget_set_hexpand(mirror->content, TRUE);
    gtk_widget_set_vexpand(mirror->content, TRUE);
    gtk_box_append(GTK_BOX(root), mirror->menuBar);
    gtk_box_append(GTK_BOX(root), mirror->content);
    gtk_window_set_child(mirror->gtkWindow, root);
    gtk_widget_insert_action_group(GTK_WIDGET(mirror->gtkWindow), MenuBar::kActionPrefix,
                                   menus_.actions());
    // The handler gets the address of the heap object, which stays the same when the unique_ptr
    // moves into windows_ or the vector grows.
    g_signal_connect(mirror->gtkWindow, "close-request", G_CALLBACK(windowCloseRequested),
                     mirror.get());
    addKeyController(mirror->gtkWindow);
    windows_.push_back(std::move(mirror));
    return *windows_.back();
}

void GtkWindowSystem::mirror(Application &application) {
    MirrorUpdate updating;
    // Done before the windows, because mirrorFor() gives a new window the current menu model.
    const bool menusRemade = menus_.update(application.menus());

    const auto &models = application.windows();
    std::erase_if(windows_, [&](const std::unique_ptr<WindowMirror> &mirror) {
        const auto window = mirror->window.lock();
        // Something else may still hold a model that the application has dropped, so the list is
        // checked as well as the pointer. Erasing a mirror destroys its GTK windows.
        return !window || std::find(models.begin(), models.end(), window) == models.end();
    });
    for (const auto &window : models) {
        WindowMirror &mirror = mirrorFor(window);
        if (menusRemade) {
            gtk_popover_menu_bar_set_menu_model(GTK_POPOVER_MENU_BAR(mirror.menuBar),
                                                menus_.model());
            gtk_widget_set_visible(mirror.menuBar, !menus_.empty());
        }
        mirrorWindow(mirror, *window);
    }

    const std::shared_ptr<Window> front = application.frontWindow();
    // Presented only when the front model has changed since the last pass; otherwise every pass
    // would raise the window again. This comes after the loop so that a new front window already
    // has its mirror.
    if (front && front != front_.lock()) {
        if (GtkWindow *window = frontGtkWindow()) gtk_window_present(window);
    }
    front_ = front;
    mirrorPasteboard();
}

void GtkWindowSystem::mirrorWindow(WindowMirror &mirror, const Window &window) {
    setTitle(mirror.gtkWindow, window.title());
    // `shown` is what GTK was last told, so a window is presented once on appearing and not on
    // every pass.
    if (window.isVisible() && !mirror.shown) {
        gtk_window_present(mirror.gtkWindow);
        mirror.shown = true;
    } else if (!window.isVisible() && mirror.shown) {
        gtk_widget_set_visible(GTK_WIDGET(mirror.gtkWindow), FALSE);
        mirror.shown = false;
    }

    // The tree: the content, then a Sheet node for each sheet (a hidden
    // window's tree is empty).
    const Node &tree = window.tree();
    // Every sync() call for this window falls between this line and sweep(), those for the sheets
    // included.
    mirror.nodes.beginPass();
    std::vector<GtkWidget *> content;
    std::vector<const Node *> sheetNodes;
    for (const Node &child : tree.children) {
        if (child.kind == Kind::Sheet) {
            sheetNodes.push_back(&child);
        } else if (content.empty()) {
            // Only the first child other than a sheet that yields a widget becomes the content;
            // those after it are not synced.
            if (GtkWidget *widget = mirror.nodes.sync(child, tree)) content.push_back(widget);
        }
    }
    placeInBox(mirror.content, content);

    // The list is built anew in tree order, matching sheets by id. If a and b were open and the
    // tree now has b and c, b is reused, c is made, and a is left in mirror.sheets to be destroyed
    // below. `over` links the chain: b lies over the window and c over b.
    std::vector<WindowMirror::Sheet> sheets;
    GtkWindow *over = mirror.gtkWindow;
    for (const Node *node : sheetNodes) {
        GtkWidget *box = mirror.nodes.sync(*node, tree);
        if (!box) continue;
        const auto known = std::find_if(mirror.sheets.begin(), mirror.sheets.end(),
                                        [&](const auto &sheet) { return sheet.id == node->id; });
        WindowMirror::Sheet sheet;
        const bool made = known == mirror.sheets.end();
        if (made) {
            sheet.id = node->id;
            sheet.window = GTK_WINDOW(gtk_window_new());
            gtk_window_set_modal(sheet.window, TRUE);
            gtk_window_set_destroy_with_parent(sheet.window, TRUE);
            g_signal_connect(sheet.window, "close-request", G_CALLBACK(sheetCloseRequested),
                             &mirror);
            addKeyController(sheet.window);
            // A sheet opens at its content's ideal size, never below what
            // the content needs.
            if (!node->children.empty()) {
                const Node &sheetContent = node->children.front();
                // -1 leaves that side to the natural size: an ideal size of 480 by 0 opens 480
                // wide and as high as the content asks for.
                gtk_window_set_default_size(
                    sheet.window, sheetContent.idealWidth > 0 ? whole(sheetContent.idealWidth) : -1,
                    sheetContent.idealHeight > 0 ? whole(sheetContent.idealHeight) : -1);
            }
        } else {
            // Copied before the erase makes `known` invalid. Taking it off the old list is what
            // saves it from being destroyed at the end.
            sheet = *known;
            mirror.sheets.erase(known);
        }
        if (gtk_window_get_child(sheet.window) != box) {
            // GTK accepts only a child that has no parent yet.
            detachWidget(box);
            gtk_window_set_child(sheet.window, box);
        }
        setTitle(sheet.window, node->label.empty() ? window.title() : node->label);
        if (gtk_window_get_transient_for(sheet.window) != over) {
            gtk_window_set_transient_for(sheet.window, over);
        }
        // Presented once its child, title and parent are set, so that it opens over the right
        // window; a sheet already open is not raised again.
        if (made) gtk_window_present(sheet.window);
        over = sheet.window;
        sheets.push_back(std::move(sheet));
    }
    mirror.nodes.sweep();
    // The sheets that stay have their new parents by now, so destroying an old one does not take
    // with it a sheet that used to lie over it.
    for (auto it = mirror.sheets.rbegin(); it != mirror.sheets.rend(); ++it) {
        gtk_window_destroy(it->window);
    }
    mirror.sheets = std::move(sheets);
}

GtkWindow *GtkWindowSystem::frontGtkWindow() const {
    const std::shared_ptr<Window> front = Application::shared().frontWindow();
    if (!front) return nullptr;
    for (const auto &mirror : windows_) {
        if (mirror->window.lock() != front) continue;
        // The front sheet stands for its window, since it is modal and lies on top.
        return mirror->sheets.empty() ? mirror->gtkWindow : mirror->sheets.back().window;
    }
    return nullptr;
}

void GtkWindowSystem::mirrorPasteboard() {
    const Pasteboard &pasteboard = Pasteboard::general();
    // Without this check every pass would claim the clipboard again and overwrite what people had
    // since copied in other programs.
    if (pasteboard.changeCount() == pasteboardChanges_) return;
    pasteboardChanges_ = pasteboard.changeCount();
    GdkClipboard *clipboard = gdk_display_get_clipboard(gdk_display_get_default());
    if (pasteboard.string()) {
        gdk_clipboard_set_text(clipboard, pasteboard.string()->c_str());
    } else {
        gdk_clipboard_set_content(clipboard, nullptr);
    }
}

void GtkWindowSystem::activate() {
    if (GtkWindow *window = frontGtkWindow()) gtk_window_present(window);
}

// ---- The loop ------------------------------------------------------------------

void GtkWindowSystem::run() {
    if (quitBeforeRun_) {
        quitBeforeRun_ = false;
        return;
    }
    g_main_loop_run(loop_);
}

void GtkWindowSystem::quit() {
    if (g_main_loop_is_running(loop_)) {
        g_main_loop_quit(loop_);
    } else {
        // g_main_loop_run() marks the loop as running afresh, so a quit before it would be lost.
        // The flag makes the next run() return at once, and that run() uses it up.
        quitBeforeRun_ = true;
    }
}

// ---- Pictures --------------------------------------------------------------------

namespace {

struct ScreenshotJob {
    GtkWindowSystem *system;
    std::vector<unsigned> *sources;
    std::filesystem::path file;
    std::function<void(bool)> done;
    gint64 deadline;
    unsigned source = 0;
    // The window that firstFrame was counted for. It is only compared, never followed, so it may
    // point to a window already destroyed.
    GtkWindow *target = nullptr;
    gint64 firstFrame = 0;
};

}  // namespace

void GtkWindowSystem::screenshot(std::filesystem::path file, std::function<void(bool)> done) {
    auto *job = new ScreenshotJob{this, &screenshotSources_, std::move(file), std::move(done),
                                  g_get_monotonic_time() + kScreenshotDeadlineMicroseconds};
    // Tried until the front sheet or window is shown, the model has no pass
    // pending and two frames were drawn since; then the picture is taken.
    job->source = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 30,
        [](gpointer data) -> gboolean {
            auto *state = static_cast<ScreenshotJob *>(data);
            const auto finish = [state](bool written) {
                // The id is taken off first: if the report ends the window system, the destructor
                // must not remove the source that is running. The job is freed by the destroy
                // notify after G_SOURCE_REMOVE is returned.
                std::erase(*state->sources, state->source);
                const std::function<void(bool)> report = std::move(state->done);
                if (report) report(written);  // may end the window system: nothing after it
                return G_SOURCE_REMOVE;
            };
            // Checked before everything else, so each wait below ends: at 30 ms a try, 20 seconds
            // allow some 666 tries before false is reported.
            if (g_get_monotonic_time() > state->deadline) return finish(false);
            // With a pass pending the widgets are behind the model, and the picture would show the
            // old state.
            if (Application::shared().needsRender()) return G_SOURCE_CONTINUE;
            GtkWindow *target = state->system->frontGtkWindow();
            if (!target || !gtk_widget_get_mapped(GTK_WIDGET(target))) return G_SOURCE_CONTINUE;
            GdkFrameClock *clock = gtk_widget_get_frame_clock(GTK_WIDGET(target));
            if (!clock) return G_SOURCE_CONTINUE;
            const gint64 frame = gdk_frame_clock_get_frame_counter(clock);
            // A sheet opening or closing changes the target, and the count of frames starts over
            // for the new one.
            if (target != state->target) {
                state->target = target;
                state->firstFrame = frame;
            }
            if (frame < state->firstFrame + 2) {
                // An idle window draws no frames, so its counter would stand still. A target first
                // seen at frame 100 is redrawn until the counter reaches 102.
                gtk_widget_queue_draw(GTK_WIDGET(target));
                return G_SOURCE_CONTINUE;
            }
            // A failed write is tried again until the deadline and not reported at once.
            if (!platform::ui::gtk::writeWindowPNG(target, state->file.string())) return G_SOURCE_CONTINUE;
            return finish(true);
        },
        job, [](gpointer data) { delete static_cast<ScreenshotJob *>(data); });
    // The id is known only once the source is attached. The callback runs from the main loop,
    // after this function has returned, so it finds both job->source and this entry in place.
    screenshotSources_.push_back(job->source);
}

}  // namespace platform::ui::form::gtk
