#include "platform/ui/gtk/window_png.h"

#include <gtk/gtk.h>

namespace platform::ui::gtk {

bool writeWindowPNG(GtkWindow *window, const std::string &path) {
    GtkWidget *widget = GTK_WIDGET(window);
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0) return false;
    GdkPaintable *paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
    bool written = false;
    if (node) {
        GskRenderer *renderer = gtk_native_get_renderer(GTK_NATIVE(window));
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width),
                                                    static_cast<float>(height));
        GdkTexture *texture =
            renderer ? gsk_renderer_render_texture(renderer, node, &bounds) : nullptr;
        if (texture) {
            written = gdk_texture_save_to_png(texture, path.c_str());
            g_object_unref(texture);
        }
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return written;
}

}  // namespace platform::ui::gtk
