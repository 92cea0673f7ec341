// The desktop's colour-scheme preference, asked of the desktop session:
// first the XDG desktop portal's org.freedesktop.appearance color-scheme
// (1 prefers dark; 2 prefers light and 0 states no preference, both light),
// then, when the portal does not answer, GNOME's
// org.gnome.desktop.interface color-scheme ('prefer-dark' is dark).
//
// Both are read through their command-line clients (gdbus, gsettings) with
// a short timeout each, since no D-Bus library is linked. Without a session
// bus there is no desktop to ask and nothing is started.
#pragma once

#include <optional>

#include "platform/appearance.h"

namespace platform {

// The preference; nullopt when there is no session bus or no answer.
std::optional<Appearance> desktop_appearance();

}  // namespace platform
