/*
 * Removes widgets from their containers and adds style sheets to the display. The two functions
 * are independent; the only state kept between calls is the set of style sheet addresses already
 * added.
 */
#include "platform/ui/gtk/gtk_widgets.h"

#include <gtk/gtk.h>

#include <set>

namespace platform::ui::gtk {

// A container's own remove or set-child call runs where there is one, since the container keeps
// its own record of the child. The parent's reference goes with it, so a caller that wants the
// widget afterwards must hold a reference.
void detachWidget(GtkWidget *widget) {
    GtkWidget *parent = gtk_widget_get_parent(widget);
    if (!parent) return;
    if (GTK_IS_BOX(parent)) {
        gtk_box_remove(GTK_BOX(parent), widget);
    } else if (GTK_IS_LIST_BOX(parent)) {
        gtk_list_box_remove(GTK_LIST_BOX(parent), widget);
    } else if (GTK_IS_LIST_BOX_ROW(parent)) {
        gtk_list_box_row_set_child(GTK_LIST_BOX_ROW(parent), nullptr);
    } else if (GTK_IS_VIEWPORT(parent)) {
        gtk_viewport_set_child(GTK_VIEWPORT(parent), nullptr);
    } else if (GTK_IS_SCROLLED_WINDOW(parent)) {
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(parent), nullptr);
    } else if (GTK_IS_FRAME(parent)) {
        gtk_frame_set_child(GTK_FRAME(parent), nullptr);
    } else if (GTK_IS_WINDOW(parent)) {
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    } else if (GtkWidget *notebook = gtk_widget_get_ancestor(parent, GTK_TYPE_NOTEBOOK);
               notebook && gtk_notebook_page_num(GTK_NOTEBOOK(notebook), widget) >= 0) {
        // A page's parent is the notebook's own stack.
        gtk_notebook_remove_page(GTK_NOTEBOOK(notebook),
                                 gtk_notebook_page_num(GTK_NOTEBOOK(notebook), widget));
    } else {
        gtk_widget_unparent(widget);
    }
}

void installStyleSheet(const char *css) {
    static std::set<const char *> installed;
    // Text is never compared, so a sheet must stay at one address while the program runs.
    if (!installed.insert(css).second) return;
    GtkCssProvider *provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                               GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display holds its own reference to the provider.
    g_object_unref(provider);
}

}  // namespace platform::ui::gtk
