/*
 * Mirrors the view model's windows as GTK widgets. A pass walks a window's view tree, finds or
 * makes the widget of each view it reaches, puts it in order under its parent, notes its model
 * frame on it and copies over what changed; the custom layout reads those frames later, when GTK
 * allocates. Input goes the other way: signal handlers hold weak pointers to the model and call
 * it, and the result is shown by a later pass. The presenter keeps a reference to each mirrored
 * widget, so one can leave its window and come back. A window must be opened here before its
 * updates count.
 */
#include "platform/ui/gtk/gtk_presenter.h"

#include "platform/appearance.h"
#include "platform/ui/controls.h"
#include "platform/ui/gtk/gtk_widgets.h"
#include "platform/ui/gtk/webkit_engine.h"
#include "platform/ui/main_thread.h"
#include "platform/ui/outline_view.h"
#include "platform/ui/web_view.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace platform::ui::gtk {
namespace {

// The frame a widget is given by its container, and the size it asks for.
struct Placement {
    // In the coordinates of the parent's widget, kept fractional and rounded only when GTK asks.
    Rect frame;
};

constexpr const char *kPlacementKey = "lumetta-placement";
// The split view's divider is one point wide; people get a wider grip.
constexpr double kDividerGrip = 3;

// The class names are spelled again where the widgets get them, so a rename has to be made in both
// places.
const char *kStyleSheet = R"(
.lumetta-divider { background-color: alpha(currentColor, 0.18); }
.lumetta-divider-grip { background-color: transparent; }
.lumetta-backdrop { border-radius: 14px; background-color: alpha(currentColor, 0.05); }
.lumetta-cell > label { margin-left: 6px; margin-right: 4px; }
.lumetta-row-selected { border-radius: 5px; background-color: alpha(@theme_selected_bg_color, 0.35); }
)";

// Null until setFrame has run for the widget.
Placement *placementOf(GtkWidget *widget) {
    return static_cast<Placement *>(g_object_get_data(G_OBJECT(widget), kPlacementKey));
}

// Notes the model frame on the widget, which owns the note and deletes it when it goes. An
// unchanged frame queues nothing, so a pass without changes costs no layout.
void setFrame(GtkWidget *widget, const Rect &frame) {
    Placement *placement = placementOf(widget);
    if (!placement) {
        placement = new Placement;
        g_object_set_data_full(G_OBJECT(widget), kPlacementKey, placement,
                               [](gpointer data) { delete static_cast<Placement *>(data); });
    }
    if (placement->frame != frame) {
        placement->frame = frame;
        // The parent places its children, so a move that leaves the size alone still needs the
        // parent allocated again; the resize below has the new size measured.
        if (GtkWidget *parent = gtk_widget_get_parent(widget)) gtk_widget_queue_allocate(parent);
        gtk_widget_queue_resize(widget);
    }
}

// Rounds to the nearest whole number, halves away from zero: 10.5 gives 11 and -10.5 gives -11.
int whole(double value) { return static_cast<int>(std::lround(value)); }

// A container that places each child at its model frame (never smaller
// than the child's minimum, which GTK requires) and asks for its own
// model size.
void measureFrameBox(GtkWidget *widget, GtkOrientation orientation, int, int *minimum, int *natural,
                     int *minimumBaseline, int *naturalBaseline) {
    *minimum = 0;
    *natural = 0;
    // Only the natural size follows the model. The minimum stays 0, so that people can make the
    // window smaller than the model's present size; a box without a frame asks for nothing at all.
    if (const Placement *placement = placementOf(widget)) {
        *natural = whole(orientation == GTK_ORIENTATION_HORIZONTAL ? placement->frame.width()
                                                                    : placement->frame.height());
    }
    *minimumBaseline = -1;
    *naturalBaseline = -1;
}

void allocateFrameBox(GtkWidget *widget, int width, int height, int) {
    for (GtkWidget *child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (!gtk_widget_should_layout(child)) continue;
        // A child that was given no frame fills the whole box.
        const Placement *placement = placementOf(child);
        GtkAllocation allocation{0, 0, width, height};
        if (placement) {
            allocation = {whole(placement->frame.x()), whole(placement->frame.y()),
                          whole(placement->frame.width()), whole(placement->frame.height())};
        }
        int minimumWidth = 0;
        int minimumHeight = 0;
        // GTK wants a widget measured before it is allocated. The height is asked for a given
        // width because it may depend on it, as with text that wraps.
        gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minimumWidth, nullptr, nullptr,
                           nullptr);
        gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, allocation.width, &minimumHeight,
                           nullptr, nullptr, nullptr);
        // A child framed at 20 by 10 whose minimum is 34 by 24 gets 34 by 24 at the same origin,
        // and so reaches past its model frame to the right and below.
        allocation.width = std::max(allocation.width, minimumWidth);
        allocation.height = std::max(allocation.height, minimumHeight);
        gtk_widget_size_allocate(child, &allocation, -1);
    }
}

// The window's root box also follows the size people give the window: the
// model takes the new content size on its own queue.
struct RootSize {
    // Weak, because the box can outlive the model window; an allocation after that only lays out
    // the children.
    std::weak_ptr<Window> window;
};
constexpr const char *kRootSizeKey = "lumetta-window";

void allocateWindowRoot(GtkWidget *widget, int width, int height, int baseline) {
    auto *state = static_cast<RootSize *>(g_object_get_data(G_OBJECT(widget), kRootSizeKey));
    if (auto model = state ? state->window.lock() : nullptr) {
        const Size now{static_cast<double>(width), static_cast<double>(height)};
        // Equal sizes end the exchange: a window pulled from 800 by 600 to 900 by 600 queues a
        // change to 900 by 600, and once the model has it, the next allocation queues none. Empty
        // sizes are not passed on.
        if (model->contentSize() != now && width > 0 && height > 0) {
            std::weak_ptr<Window> weak = model;
            // The change waits for the main queue because GTK is in the middle of an allocation
            // here, and new frames would ask for layout again. The task holds the window weakly,
            // as it may be gone by then.
            asyncOnMainQueue([weak, now] {
                if (auto resized = weak.lock()) resized->setContentSize(now);
            });
        }
    }
    // The children are placed by the frames they have now; frames that follow from the new size
    // come with a later pass.
    allocateFrameBox(widget, width, height, baseline);
}

// The box serves as a plain container: its own layout is replaced, so the order of the children
// decides what is drawn on top and not where they lie. What reaches past the box is clipped.
GtkWidget *newFrameBox(GtkCustomAllocateFunc allocate = allocateFrameBox) {
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_layout_manager(box, gtk_custom_layout_new(nullptr, measureFrameBox, allocate));
    gtk_widget_set_overflow(box, GTK_OVERFLOW_HIDDEN);
    return box;
}

// Gives the windows the appearance the program chose for its pages (the
// toolkit's dark preference), so that a dark page is not framed by light
// controls; with none chosen the desktop's stays.
void applyChosenAppearance() {
    const auto chosen = platform::chosen_application_appearance();
    GtkSettings *settings = gtk_settings_get_default();
    // GTK has no default settings object when there is no display.
    if (!chosen || !settings) return;
    g_object_set(settings, "gtk-application-prefer-dark-theme",
                 *chosen == platform::Appearance::dark ? TRUE : FALSE, nullptr);
}

}  // namespace

struct GtkPresenter::Impl {
    // One view's widget and what it was last given. The reference held here keeps the widget alive
    // while it has no parent; forget gives it back.
    struct Mirror {
        std::weak_ptr<View> view;
        GtkWidget *widget = nullptr;       // a reference of ours
        GtkWidget *childParent = nullptr;  // where the subviews' widgets go
        GtkWidget *divider = nullptr;      // split views: the grip on the divider
        const Window *window = nullptr;    // the window of the last pass that saw it
        // Cleared for the window's mirrors when a pass starts and set as syncView reaches the
        // view; a mirror still unvisited afterwards belongs to a view that left the window.
        bool visited = false;
        // What the widget shows already, so that a pass sets only what
        // changed (some setters cost a round trip to the display server).
        bool answersTips = false;  // asks the model view for its tip
        bool selected = false;   // rows: drawn as the selected row
        double scrollY = 0;      // scroll views: the model's position last shown
    };
    // No references of ours: GTK keeps a window until gtk_window_destroy, and the window keeps its
    // root box.
    struct WindowMirror {
        std::weak_ptr<Window> window;
        GtkWindow *gtkWindow = nullptr;
        GtkWidget *root = nullptr;
    };

    GtkPresenter *owner = nullptr;
    // Keyed by bare address, so the weak pointer in the mirror has to confirm that the entry is
    // for the same view. syncView holds a reference to one mirror while its recursion adds others;
    // that works because an unordered_map keeps references to its elements valid when it grows. A
    // container that moves its elements would break it.
    std::unordered_map<const View *, Mirror> mirrors;
    std::unordered_map<const Window *, WindowMirror> windows;

    Mirror &mirrorFor(const std::shared_ptr<View> &view);
    GtkWidget *makeWidget(const std::shared_ptr<View> &view, Mirror &mirror);
    void sync(const Window &window);
    void syncView(const std::shared_ptr<View> &view, GtkWidget *parent, GtkWidget *previous,
                  const Window &window);
    void update(View &view, Mirror &mirror);
    void forget(Mirror &mirror);
};

// Finds the view's mirror or makes it, so a widget is built once and kept with its state between
// passes. The result is good until the entry is erased.
GtkPresenter::Impl::Mirror &GtkPresenter::Impl::mirrorFor(const std::shared_ptr<View> &view) {
    auto found = mirrors.find(view.get());
    if (found != mirrors.end() && found->second.view.lock() == view) return found->second;
    if (found != mirrors.end()) {  // a view gone, its address taken again
        forget(found->second);
        mirrors.erase(found);
    }
    Mirror &mirror = mirrors[view.get()];
    mirror.view = view;
    mirror.widget = makeWidget(view, mirror);
    return mirror;
}

// Makes the widget by the first type that matches, and a plain frame box for the rest. Web views,
// buttons and text fields leave childParent null, so no widgets are made for subviews of theirs.
// The signal handlers get weak pointers, so an event that comes after the model object is gone
// does nothing.
GtkWidget *GtkPresenter::Impl::makeWidget(const std::shared_ptr<View> &view, Mirror &mirror) {
    GtkWidget *widget = nullptr;
    if (auto *webView = dynamic_cast<WebView *>(view.get())) {
        if (auto *engine = dynamic_cast<WebKitEngine *>(&webView->engine())) {
            widget = engine->widget();
        } else {
            widget = gtk_label_new("(this web view has no engine that draws)");
        }
    } else if (auto button = std::dynamic_pointer_cast<Button>(view)) {
        widget = gtk_button_new_with_label(button->title().c_str());
        std::weak_ptr<Button> weak = button;
        // The handler's data is a weak pointer on the heap, owned by the connection: GTK calls the
        // deleter when the handler is disconnected or the widget is finalized. The connections
        // below that pass a deleter work the same way.
        g_signal_connect_data(
            widget, "clicked",
            G_CALLBACK(+[](GtkButton *, gpointer data) {
                if (auto model = static_cast<std::weak_ptr<Button> *>(data)->lock()) {
                    model->performClick();
                }
            }),
            new std::weak_ptr<Button>(weak),
            [](gpointer data, GClosure *) { delete static_cast<std::weak_ptr<Button> *>(data); },
            GConnectFlags(0));
    } else if (auto *field = dynamic_cast<TextField *>(view.get())) {
        widget = gtk_label_new(field->stringValue().c_str());
        // A label centres its text in a wider frame unless told otherwise; 0 starts the text at
        // the edge.
        gtk_label_set_xalign(GTK_LABEL(widget), 0);
        // Ellipsizing also lowers the label's minimum width. Without it the minimum is the width
        // of the whole text, and allocateFrameBox would widen the label past its frame.
        if (field->lineBreakMode == LineBreakMode::TruncateTail) {
            gtk_label_set_ellipsize(GTK_LABEL(widget), PANGO_ELLIPSIZE_END);
        }
    } else if (std::dynamic_pointer_cast<ScrollView>(view)) {
        widget = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget), GTK_POLICY_NEVER,
                                       GTK_POLICY_AUTOMATIC);
        // The document view goes into a viewport of our own, so that it is
        // always known where it lies.
        GtkWidget *viewport = gtk_viewport_new(nullptr, nullptr);
        // Otherwise focus moving to a widget inside the document would scroll it without the model
        // having asked.
        gtk_viewport_set_scroll_to_focus(GTK_VIEWPORT(viewport), FALSE);
        // Frame boxes ask for no minimum size, so the scroll range must come
        // from the natural one: the document view's full model height.
        gtk_scrollable_set_vscroll_policy(GTK_SCROLLABLE(viewport), GTK_SCROLL_NATURAL);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(widget), viewport);
        mirror.childParent = viewport;
        // People's scrolling moves the model's position, which decides the
        // rows that get views.
        std::weak_ptr<ScrollView> weak = std::static_pointer_cast<ScrollView>(view);
        g_signal_connect_data(
            gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(widget)), "value-changed",
            G_CALLBACK(+[](GtkAdjustment *adjustment, gpointer data) {
                // This also runs when update sets the adjustment, and then hands the model the
                // value GTK accepted. GTK keeps the value in range: where scrolling ends at 400
                // and the model asked for 500, the model is told 400.
                if (auto model = static_cast<std::weak_ptr<ScrollView> *>(data)->lock()) {
                    model->scrollToY(gtk_adjustment_get_value(adjustment));
                }
            }),
            new std::weak_ptr<ScrollView>(weak),
            [](gpointer data, GClosure *) { delete static_cast<std::weak_ptr<ScrollView> *>(data); },
            GConnectFlags(0));
    } else {
        widget = newFrameBox();
        mirror.childParent = widget;
        if (dynamic_cast<TableCellView *>(view.get())) {
            gtk_widget_add_css_class(widget, "lumetta-cell");
        }
        if (dynamic_cast<VisualEffectView *>(view.get()) ||
            dynamic_cast<GlassEffectView *>(view.get())) {
            gtk_widget_add_css_class(widget, "lumetta-backdrop");
        }
        if (auto outline = std::dynamic_pointer_cast<OutlineView>(view)) {
            GtkGesture *click = gtk_gesture_click_new();
            std::weak_ptr<OutlineView> weak = outline;
            g_signal_connect_data(
                click, "pressed",
                G_CALLBACK(+[](GtkGestureClick *, int, double, double y, gpointer data) {
                    if (auto model = static_cast<std::weak_ptr<OutlineView> *>(data)->lock()) {
                        // The height is measured from the top of the outline's widget,
                        // scrolled-off part included: with 300 points scrolled away, a press 20
                        // below the visible top arrives as 320.
                        model->clickRowAt(y);
                    }
                }),
                new std::weak_ptr<OutlineView>(weak),
                [](gpointer data, GClosure *) {
                    delete static_cast<std::weak_ptr<OutlineView> *>(data);
                },
                GConnectFlags(0));
            // The widget takes over the gesture, so it is not released here.
            gtk_widget_add_controller(widget, GTK_EVENT_CONTROLLER(click));
            // Focus in the outline gives the scroll view's keys (Page Up and
            // Down, Ctrl+Home and End) to the rows, not the page.
            gtk_widget_set_focusable(widget, TRUE);
        }
        if (auto split = std::dynamic_pointer_cast<SplitView>(view)) {
            // The grip is a transparent box that takes the pointer, with the visible line centred
            // in it. It belongs to no view, so the mirror holds it apart from the view's own
            // widget.
            GtkWidget *grip = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            gtk_widget_add_css_class(grip, "lumetta-divider-grip");
            GtkWidget *line = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
            gtk_widget_add_css_class(line, "lumetta-divider");
            // An empty box measures nothing, and a centred child gets no more than it asks for, so
            // without this width the line would not show.
            gtk_widget_set_size_request(line, 1, -1);
            gtk_widget_set_halign(line, GTK_ALIGN_CENTER);
            gtk_widget_set_vexpand(line, TRUE);
            gtk_box_append(GTK_BOX(grip), line);
            gtk_widget_set_cursor_from_name(grip, "col-resize");
            // The start is the right edge of the first pane when the drag begins; the updates add
            // their offset to it and not to the pane's present edge, which moves during the drag.
            struct DragState {
                std::weak_ptr<SplitView> split;
                double start = 0;
            };
            auto *drag = new DragState{split, 0};
            GtkGesture *dragGesture = gtk_gesture_drag_new();
            g_signal_connect(dragGesture, "drag-begin",
                             G_CALLBACK(+[](GtkGestureDrag *, double, double, gpointer data) {
                                 auto *state = static_cast<DragState *>(data);
                                 if (auto model = state->split.lock();
                                     model && !model->arrangedSubviews().empty()) {
                                     state->start = model->arrangedSubviews()[0]->frame().maxX();
                                 }
                             }),
                             drag);
            g_signal_connect(dragGesture, "drag-update",
                             G_CALLBACK(+[](GtkGestureDrag *, double x, double, gpointer data) {
                                 auto *state = static_cast<DragState *>(data);
                                 if (auto model = state->split.lock()) {
                                     GtkPresenter::dragDivider(*model, state->start, x);
                                 }
                             }),
                             drag);
            // Both drag handlers use the same state, so the gesture owns it and not either
            // connection; it is deleted once, with the gesture.
            g_object_set_data_full(G_OBJECT(dragGesture), "lumetta-drag", drag,
                                   [](gpointer data) { delete static_cast<DragState *>(data); });
            gtk_widget_add_controller(grip, GTK_EVENT_CONTROLLER(dragGesture));
            GtkGesture *doubleClick = gtk_gesture_click_new();
            auto *weakSplit = new std::weak_ptr<SplitView>(split);
            g_signal_connect(doubleClick, "pressed",
                             G_CALLBACK(+[](GtkGestureClick *, int presses, double, double,
                                            gpointer data) {
                                 // GTK reports each press with its place in the series, so a third
                                 // quick press does not repeat the action.
                                 if (presses != 2) return;
                                 if (auto model = static_cast<std::weak_ptr<SplitView> *>(data)->lock()) {
                                     model->userDoubleClickDivider(0);
                                 }
                             }),
                             weakSplit);
            g_object_set_data_full(G_OBJECT(doubleClick), "lumetta-split", weakSplit,
                                   [](gpointer data) {
                                       delete static_cast<std::weak_ptr<SplitView> *>(data);
                                   });
            gtk_widget_add_controller(grip, GTK_EVENT_CONTROLLER(doubleClick));
            mirror.divider = GTK_WIDGET(g_object_ref_sink(grip));
        }
    }
    // A new widget starts with a floating reference that its first parent would take. Sinking it
    // here makes the reference ours, so the widget survives being taken out of a parent.
    return GTK_WIDGET(g_object_ref_sink(widget));
}

// Takes the widgets out of their parents and gives up our references. The divider goes first,
// since it sits inside the view's widget. The entry itself stays in the map, and erasing it is
// left to the caller.
void GtkPresenter::Impl::forget(Mirror &mirror) {
    if (mirror.divider) {
        detachWidget(mirror.divider);
        g_object_unref(mirror.divider);
        mirror.divider = nullptr;
    }
    if (mirror.widget) {
        detachWidget(mirror.widget);
        g_object_unref(mirror.widget);
        mirror.widget = nullptr;
    }
}

// Brings the widget's content in line with the view, comparing first where setting costs
// something. It runs after the subviews were mirrored, which the outline's branch relies on to
// find its rows' widgets.
void GtkPresenter::Impl::update(View &view, Mirror &mirror) {
    GtkWidget *widget = mirror.widget;
    // A hidden view keeps its widget; allocateFrameBox passes over it through
    // gtk_widget_should_layout.
    gtk_widget_set_visible(widget, !view.isHidden());
    // A tip is read from the model when the pointer rests on the widget:
    // setting a tip's text asks the display server where the pointer is,
    // a round trip per widget and pass.
    const bool hasTip = !view.toolTip.empty();
    // Connected once, at the first tip the view has; later texts need no new handler because it
    // reads the model each time.
    if (hasTip && !mirror.answersTips) {
        mirror.answersTips = true;
        g_signal_connect_data(
            widget, "query-tooltip",
            G_CALLBACK(+[](GtkWidget *, int, int, gboolean, GtkTooltip *tooltip,
                           gpointer data) -> gboolean {
                const auto model = static_cast<std::weak_ptr<View> *>(data)->lock();
                if (!model || model->toolTip.empty()) return FALSE;
                gtk_tooltip_set_text(tooltip, model->toolTip.c_str());
                return TRUE;
            }),
            new std::weak_ptr<View>(mirror.view),
            [](gpointer data, GClosure *) { delete static_cast<std::weak_ptr<View> *>(data); },
            GConnectFlags(0));
    }
    // When the tip becomes empty the handler stays connected and this switch stops the queries; a
    // new tip turns it on again.
    if (mirror.answersTips && static_cast<bool>(gtk_widget_get_has_tooltip(widget)) != hasTip) {
        gtk_widget_set_has_tooltip(widget, hasTip);
    }
    if (auto *button = dynamic_cast<Button *>(&view); button && GTK_IS_BUTTON(widget)) {
        if (button->title() != gtk_button_get_label(GTK_BUTTON(widget))) {
            gtk_button_set_label(GTK_BUTTON(widget), button->title().c_str());
        }
        gtk_widget_set_sensitive(widget, button->isEnabled());
        // The model places the button by its size: tell it the real one.
        int width = 0;
        int height = 0;
        // Measured after the label was set, so the size fits the new title, with the height asked
        // for the natural width. The frame for this pass is already in place, so a frame that
        // follows from the new size shows in a later pass.
        gtk_widget_measure(widget, GTK_ORIENTATION_HORIZONTAL, -1, nullptr, &width, nullptr, nullptr);
        gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
        button->setMeasuredContentSize({static_cast<double>(width), static_cast<double>(height)});
    } else if (auto *field = dynamic_cast<TextField *>(&view); field && GTK_IS_LABEL(widget)) {
        if (field->stringValue() != gtk_label_get_text(GTK_LABEL(widget))) {
            gtk_label_set_text(GTK_LABEL(widget), field->stringValue().c_str());
        }
    } else if (auto *outline = dynamic_cast<OutlineView *>(&view)) {
        // Only the rows on show have views, and so widgets.
        const int selectedRow = outline->selectedRow();
        // A negative row means no selection. A selected row that has no view at the moment gives
        // null, which matches none of the subviews below.
        const View *selected =
            selectedRow >= 0 ? outline->rows()[static_cast<std::size_t>(selectedRow)].view.get()
                             : nullptr;
        for (const auto &rowView : outline->subviews()) {
            const auto found = mirrors.find(rowView.get());
            if (found == mirrors.end() || !found->second.widget) continue;
            const bool isSelected = rowView.get() == selected;
            // The flag says whether the widget carries the class. It stays with the widget while
            // the row's view is out of the window, so a view that comes back for another row is
            // put right here.
            if (found->second.selected == isSelected) continue;
            found->second.selected = isSelected;
            if (isSelected) {
                gtk_widget_add_css_class(found->second.widget, "lumetta-row-selected");
            } else {
                gtk_widget_remove_css_class(found->second.widget, "lumetta-row-selected");
            }
        }
    } else if (auto *scrollView = dynamic_cast<ScrollView *>(&view); scrollView && GTK_IS_SCROLLED_WINDOW(widget)) {
        // A position the model set (not one people scrolled to) is shown.
        const double y = scrollView->documentVisibleRect().y();
        // Compared with the position last shown, not with the adjustment, so only a move of the
        // model can scroll the widget. After people scroll to 120, the model says 120 too: the
        // value is noted, and the adjustment, already there, is left alone.
        if (y != mirror.scrollY) {
            mirror.scrollY = y;
            GtkAdjustment *vertical = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(widget));
            if (gtk_adjustment_get_value(vertical) != y) gtk_adjustment_set_value(vertical, y);
        }
    }
}

// Mirrors one view and then, depth first, its subviews. The previous widget is the one that must
// come right before this one under the parent, null for the first; this keeps GTK's drawing order,
// later over earlier, the same as the order of the subviews.
void GtkPresenter::Impl::syncView(const std::shared_ptr<View> &view, GtkWidget *parent,
                                  GtkWidget *previous, const Window &window) {
    Mirror &mirror = mirrorFor(view);
    mirror.visited = true;
    mirror.window = &window;
    GtkWidget *widget = mirror.widget;
    setFrame(widget, view->frame());
    // A viewport has a single child slot and no order to keep.
    if (GTK_IS_VIEWPORT(parent)) {
        if (gtk_viewport_get_child(GTK_VIEWPORT(parent)) != widget) {
            detachWidget(widget);
            gtk_viewport_set_child(GTK_VIEWPORT(parent), widget);
        }
    } else if (gtk_widget_get_parent(widget) != parent) {
        // GTK inserts a widget only when it has no other parent, so it leaves the old one first;
        // our reference keeps it alive in between.
        detachWidget(widget);
        gtk_widget_insert_after(widget, parent, previous);
    } else if (gtk_widget_get_prev_sibling(widget) != previous) {
        // Under the same parent this only reorders. When A, B, C become C, A, B, C moves to the
        // front, and A and B then already follow the right widget and stay put.
        gtk_widget_insert_after(widget, parent, previous);
    }
    GtkWidget *last = nullptr;
    if (mirror.childParent) {
        const auto subviews = view->subviews();
        for (const auto &subview : subviews) {
            syncView(subview, mirror.childParent, last, window);
            last = mirrors[subview.get()].widget;
        }
    }
    if (mirror.divider) {
        auto *split = static_cast<SplitView *>(view.get());
        const auto &panes = split->arrangedSubviews();
        // With fewer than two panes there is nothing to divide, so the grip is hidden but kept.
        const bool shown = panes.size() >= 2;
        gtk_widget_set_visible(mirror.divider, shown);
        if (shown) {
            // The grip reaches past the divider on both sides: a first pane ending at 260 and a
            // divider 1 thick give a grip from 257 that is 7 wide, with its line at 260.
            const double at = panes[0]->frame().maxX();
            setFrame(mirror.divider, Rect(at - kDividerGrip, 0,
                                          split->dividerThickness() + 2 * kDividerGrip,
                                          split->bounds().height()));
        }
        if (gtk_widget_get_parent(mirror.divider) != widget ||
            gtk_widget_get_prev_sibling(mirror.divider) != last) {
            detachWidget(mirror.divider);
            gtk_widget_insert_after(mirror.divider, widget, last);  // above the panes
        }
    }
    // Frames and parents that changed queued their own allocation above.
    update(*view, mirror);
}

// One pass for a window: marks its mirrors unvisited, walks the tree from the content view, then
// deals with the mirrors the walk did not reach. A window that was not opened here, or is closed
// already, is ignored.
void GtkPresenter::Impl::sync(const Window &window) {
    const auto found = windows.find(&window);
    if (found == windows.end()) return;
    WindowMirror &mirrorOfWindow = found->second;
    // Limited to this window's mirrors, since the walk below does not visit those of other windows
    // and they would be taken for views that left.
    for (auto &[view, mirror] : mirrors) {
        if (mirror.window == &window) mirror.visited = false;
    }
    const Size size = window.contentSize();
    setFrame(mirrorOfWindow.root, Rect({0, 0}, size));
    syncView(window.contentView(), mirrorOfWindow.root, nullptr, window);
    // Views that left the window: a view still alive (a row's view in the
    // outline's reuse pool, say) keeps its widget, out of the window, for
    // when it comes back; the widgets of views gone go too.
    for (auto it = mirrors.begin(); it != mirrors.end();) {
        if (it->second.window != &window || it->second.visited) {
            ++it;
            continue;
        }
        const auto view = it->second.view.lock();
        if (!view) {
            forget(it->second);
            it = mirrors.erase(it);
            continue;
        }
        // A view that still has a superview left together with an ancestor and stays inside that
        // one's widget, so the whole branch can come back in one piece.
        if (!view->superview()) {
            detachWidget(it->second.widget);  // its subviews' widgets stay inside
        }
        ++it;
    }
    const char *shownTitle = gtk_window_get_title(mirrorOfWindow.gtkWindow);
    // GTK answers null for a window without a title, and a string must not be compared with null.
    if (!shownTitle || window.title != shownTitle) {
        gtk_window_set_title(mirrorOfWindow.gtkWindow, window.title.c_str());
    }
}

GtkPresenter::GtkPresenter() : impl_(std::make_unique<Impl>()) {
    impl_->owner = this;
    installStyleSheet(kStyleSheet);
    // Read once, here; an appearance chosen later does not reach this presenter's windows.
    applyChosenAppearance();
}

GtkPresenter::~GtkPresenter() {
    // The views' widgets leave the windows first, so that destroying a window takes down only the
    // window and its root box.
    for (auto &[view, mirror] : impl_->mirrors) impl_->forget(mirror);
    for (auto &[model, mirror] : impl_->windows) gtk_window_destroy(mirror.gtkWindow);
}

// Builds the GTK window, connects its close and key events, fills it with a first pass and only
// then shows it. The model window must be owned by a shared_ptr, or shared_from_this throws.
void GtkPresenter::windowDidOpen(Window &window) {
    Impl::WindowMirror mirror;
    mirror.window = window.shared_from_this();
    mirror.gtkWindow = GTK_WINDOW(gtk_window_new());
    const Size size = window.contentSize();
    gtk_window_set_default_size(mirror.gtkWindow, whole(size.width), whole(size.height));
    gtk_window_set_title(mirror.gtkWindow, window.title.c_str());
    mirror.root = newFrameBox(allocateWindowRoot);
    g_object_set_data_full(G_OBJECT(mirror.root), kRootSizeKey, new RootSize{mirror.window},
                           [](gpointer data) { delete static_cast<RootSize *>(data); });
    gtk_window_set_child(mirror.gtkWindow, mirror.root);

    // Shared by the close and key handlers and owned by the GTK window. The bare presenter pointer
    // holds because the destructor destroys the windows still open.
    struct Callbacks {
        GtkPresenter *presenter;
        std::weak_ptr<Window> window;
    };
    auto *callbacks = new Callbacks{this, mirror.window};
    g_object_set_data_full(G_OBJECT(mirror.gtkWindow), "lumetta-callbacks", callbacks,
                           [](gpointer data) { delete static_cast<Callbacks *>(data); });
    g_signal_connect(mirror.gtkWindow, "close-request",
                     G_CALLBACK(+[](GtkWindow *, gpointer data) -> gboolean {
                         auto *state = static_cast<Callbacks *>(data);
                         // Without a handler for the request nothing happens and the window stays
                         // open, as the answer below stops GTK from closing it by itself.
                         if (auto model = state->window.lock();
                             model && state->presenter->onCloseRequest) {
                             state->presenter->onCloseRequest(*model);
                         }
                         return TRUE;  // the model closes it
                     }),
                     callbacks);
    GtkEventController *keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey *, guint keyval, guint, GdkModifierType,
                                    gpointer data) -> gboolean {
                         auto *state = static_cast<Callbacks *>(data);
                         auto model = state->window.lock();
                         // True ends the key here; false, also when the model is gone or no
                         // handler is set, lets it go on to the focused widget.
                         return model && state->presenter->onKey &&
                                state->presenter->onKey(*model, keyval);
                     }),
                     callbacks);
    // Before the web view, which would scroll the page with these keys.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    gtk_widget_add_controller(GTK_WIDGET(mirror.gtkWindow), keys);

    // Entered before the pass, because sync ignores windows it cannot find here.
    impl_->windows[&window] = mirror;
    impl_->sync(window);
    gtk_window_present(mirror.gtkWindow);
}

void GtkPresenter::windowDidUpdate(Window &window) { impl_->sync(window); }

// Lets go of each widget last seen in this window, those of views set aside for reuse included,
// then destroys the window. Mirrors hold the window's bare address, so one left behind could be
// taken for part of a later window at the same address. A second call does nothing.
void GtkPresenter::windowDidClose(Window &window) {
    const auto found = impl_->windows.find(&window);
    if (found == impl_->windows.end()) return;
    for (auto it = impl_->mirrors.begin(); it != impl_->mirrors.end();) {
        if (it->second.window == &window) {
            impl_->forget(it->second);
            it = impl_->mirrors.erase(it);
        } else {
            ++it;
        }
    }
    gtk_window_destroy(found->second.gtkWindow);
    impl_->windows.erase(found);
}

// The widget is borrowed, as the mirror keeps the reference. Asking makes no widget: the answer is
// null for a view that no pass has reached.
GtkWidget *GtkPresenter::widgetFor(const View &view) const {
    const auto found = impl_->mirrors.find(&view);
    return found == impl_->mirrors.end() ? nullptr : found->second.widget;
}

// Null before windowDidOpen and after windowDidClose.
GtkWindow *GtkPresenter::gtkWindowFor(const Window &window) const {
    const auto found = impl_->windows.find(&window);
    return found == impl_->windows.end() ? nullptr : found->second.gtkWindow;
}

// Turns an offset into a position: a drag that began at 260 and stands at -40 asks for 220. Index
// 0 is the divider after the first pane, the one that gets a grip.
void GtkPresenter::dragDivider(SplitView &split, double startPosition, double offset) {
    split.userDragDivider(0, startPosition + offset);
}

}  // namespace platform::ui::gtk
