// The entry of lumetta-form-gtk.so (see form_window_system.h).
#include <gtk/gtk.h>

#include <string>

#include "platform/ui/form_gtk/gtk_window_system.h"

namespace {

// gtk_init_check() answers true on every call after the first, even when
// the first found no display: the display itself is what counts.
bool openDisplay() {
    gtk_init_check();
    if (gdk_display_get_default()) return true;
    GdkDisplay *display = gdk_display_open(nullptr);
    if (!display) return false;
    gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) platform::ui::form::WindowSystem *
lumetta_form_gtk_create(std::string *reason) {
    if (!openDisplay()) {
        if (reason) *reason = "no display";
        return nullptr;
    }
    return new platform::ui::form::gtk::GtkWindowSystem();
}
