// Pictures of toolkit windows, for --screenshot and the window tests.
#pragma once

#include <string>

typedef struct _GtkWindow GtkWindow;

namespace platform::ui::gtk {

// Writes the window's picture as a PNG; false when it cannot (a window not
// drawn yet among the reasons: try again later).
bool writeWindowPNG(GtkWindow *window, const std::string &path);

}  // namespace platform::ui::gtk
