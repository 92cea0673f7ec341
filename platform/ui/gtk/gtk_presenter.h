// Shows the view model's windows with GTK 4: every model view becomes a
// widget placed exactly at its model frame, so what people see is the
// layout the model computed. The presenter holds no layout of its own; it
// mirrors the model after each of the model's update passes and turns
// people's input (button clicks, row clicks, divider drags, window
// resizes, keys) into calls on the model.
//
// Main thread only; GTK must be initialised first.
#pragma once

#include "platform/ui/gtk/window_png.h"
#include "platform/ui/split_view.h"
#include "platform/ui/window.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace platform::ui::gtk {

class GtkPresenter final : public Presenter {
public:
    GtkPresenter();
    ~GtkPresenter() override;
    GtkPresenter(const GtkPresenter &) = delete;
    GtkPresenter &operator=(const GtkPresenter &) = delete;

    void windowDidOpen(Window &window) override;
    void windowDidUpdate(Window &window) override;
    void windowDidClose(Window &window) override;

    // The person asked to close the window (the window stays until the
    // model closes it).
    std::function<void(Window &)> onCloseRequest;
    // A key press in the window (a GDK key value); true when handled.
    std::function<bool(Window &, unsigned keyval)> onKey;

    // The widget mirroring a model view, and the toolkit window of a model
    // window; nullptr when there is none.
    GtkWidget *widgetFor(const View &view) const;
    GtkWindow *gtkWindowFor(const Window &window) const;

    // What a drag of a split view's first divider does: the divider goes to
    // the position it had when the drag began plus the drag's offset.
    static void dragDivider(SplitView &split, double startPosition, double offset);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui::gtk
