// A PNG picture a window test took, as 4-byte pixels (RGBA or BGRA; the
// tests read channels that the order does not change).
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace window_test {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<guchar> pixels;

    const guchar *at(int x, int y) const {
        return &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

// The picture at `path`; an empty one, and a test failure, when it cannot
// be read.
inline Picture readPicture(const std::filesystem::path &path) {
    GError *error = nullptr;
    GdkTexture *texture = gdk_texture_new_from_filename(path.c_str(), &error);
    if (!texture) {
        ADD_FAILURE() << path << ": " << (error ? error->message : "no picture");
        if (error) g_error_free(error);
        return {};
    }
    Picture picture;
    picture.width = gdk_texture_get_width(texture);
    picture.height = gdk_texture_get_height(texture);
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    gdk_texture_download(texture, picture.pixels.data(), static_cast<gsize>(picture.width) * 4);
    g_object_unref(texture);
    return picture;
}

}  // namespace window_test
