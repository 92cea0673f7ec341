// Pictures of toolkit windows, for --screenshot and the window tests.
#pragma once

#include <memory>
#include <string>
#include <system_error>

typedef struct _GtkWindow GtkWindow;
typedef struct _GdkTexture GdkTexture;

namespace platform::ui::gtk {

// The window's picture as drawn now.
class WindowPicture {
public:
    // Empty when the window has not been drawn yet: try again later.
    static WindowPicture take(GtkWindow *window);

    explicit operator bool() const { return texture_ != nullptr; }
    // Whether both show the same pixels (a page still being painted changes
    // between two pictures).
    bool samePixels(const WindowPicture &other) const;
    // Writes the picture as a PNG; the error says why it could not.
    std::error_code writePNG(const std::string &path) const;

private:
    struct Release {
        void operator()(GdkTexture *texture) const;
    };
    std::shared_ptr<GdkTexture> texture_;
};

// Writes the window's picture as a PNG; false when it cannot (a window not
// drawn yet among the reasons: try again later).
bool writeWindowPNG(GtkWindow *window, const std::string &path);

}  // namespace platform::ui::gtk
