/*
 * Draws a window into a texture held in memory, then compares it with another such picture or
 * saves it as a PNG. take() goes from widget to render node to texture and yields an empty picture
 * when a step gives nothing. The functions that read the texture treat an empty picture as a
 * failure.
 */
#include "platform/ui/gtk/window_png.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <vector>

namespace platform::ui::gtk {

// A shared_ptr calls its own deleter for a null pointer too, hence the check.
void WindowPicture::Release::operator()(GdkTexture *texture) const {
    if (texture) g_object_unref(texture);
}

WindowPicture WindowPicture::take(GtkWindow *window) {
    WindowPicture picture;
    GtkWidget *widget = GTK_WIDGET(window);
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0) return picture;
    GdkPaintable *paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot *snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    GskRenderNode *node = gtk_snapshot_free_to_node(snapshot);
    // The node is null when the snapshot recorded nothing. The call consumes the snapshot either
    // way, so only the node and the paintable are left to release.
    if (node) {
        GskRenderer *renderer = gtk_native_get_renderer(GTK_NATIVE(window));
        graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width),
                                                    static_cast<float>(height));
        if (GdkTexture *texture = renderer ? gsk_renderer_render_texture(renderer, node, &bounds)
                                           : nullptr) {
            picture.texture_ = std::shared_ptr<GdkTexture>(texture, Release{});
        }
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
    return picture;
}

namespace {

std::vector<guchar> pixels(GdkTexture *texture) {
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    // Four bytes per pixel: 800 by 600 pixels give a stride of 3200 and a buffer of 1,920,000
    // bytes. Widening before the multiplication keeps the product out of int.
    const gsize stride = static_cast<gsize>(width) * 4;
    std::vector<guchar> data(stride * static_cast<gsize>(height));
    gdk_texture_download(texture, data.data(), stride);
    return data;
}

}  // namespace

bool WindowPicture::samePixels(const WindowPicture &other) const {
    if (!texture_ || !other.texture_) return false;
    // Sizes come first: 200 by 100 and 100 by 200 pixels fill equally long buffers, and a mismatch
    // spares both downloads.
    if (gdk_texture_get_width(texture_.get()) != gdk_texture_get_width(other.texture_.get()) ||
        gdk_texture_get_height(texture_.get()) != gdk_texture_get_height(other.texture_.get())) {
        return false;
    }
    return pixels(texture_.get()) == pixels(other.texture_.get());
}

std::error_code WindowPicture::writePNG(const std::string &path) const {
    if (!texture_) return std::make_error_code(std::errc::resource_unavailable_try_again);
    GBytes *png = gdk_texture_save_to_png_bytes(texture_.get());
    if (!png) return std::make_error_code(std::errc::not_enough_memory);
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(png, &size));
    GError *error = nullptr;
    const bool written = g_file_set_contents(path.c_str(), data, static_cast<gssize>(size), &error);
    // data points into png, so the bytes may go only after the write.
    g_bytes_unref(png);
    if (written) return {};
    // GLib's file errors carry the system's reason; keep it.
    const int code = error && error->domain == G_FILE_ERROR
                         ? [&] {
                               // The code is GLib's own enumeration, not an errno value, so it is
                               // translated case by case; the rest becomes EIO.
                               switch (error->code) {
                               case G_FILE_ERROR_NOENT: return ENOENT;
                               case G_FILE_ERROR_ACCES: return EACCES;
                               case G_FILE_ERROR_PERM: return EPERM;
                               case G_FILE_ERROR_ISDIR: return EISDIR;
                               case G_FILE_ERROR_NOTDIR: return ENOTDIR;
                               case G_FILE_ERROR_NOSPC: return ENOSPC;
                               case G_FILE_ERROR_ROFS: return EROFS;
                               case G_FILE_ERROR_NAMETOOLONG: return ENAMETOOLONG;
                               default: return EIO;
                               }
                           }()
                         : EIO;
    if (error) g_error_free(error);
    return std::error_code(code, std::generic_category());
}

bool writeWindowPNG(GtkWindow *window, const std::string &path) {
    const WindowPicture picture = WindowPicture::take(window);
    // An error_code is true on failure, hence the negation. An empty picture stops here before a
    // file is touched.
    return picture && !picture.writePNG(path);
}

}  // namespace platform::ui::gtk
