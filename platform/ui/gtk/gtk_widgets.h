// Small services on toolkit widgets that both GTK back ends use.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace platform::ui::gtk {

// Takes a widget out of its parent, whatever kind of parent that is.
void detachWidget(GtkWidget *widget);

// Adds a style sheet to the default display, once per sheet (the text's
// address tells sheets apart).
void installStyleSheet(const char *css);

}  // namespace platform::ui::gtk
