#!/bin/sh
# Runs a window test (or the viewer) on a virtual X display of its own, with
# the software rendering the display needs. WebKit's sandbox cannot start
# for root (as in CI containers): only here, for tests, is it turned off.
set -eu
export LIBGL_ALWAYS_SOFTWARE=1 GSK_RENDERER=cairo WEBKIT_DISABLE_COMPOSITING_MODE=1
export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_A11Y=none GSETTINGS_BACKEND=memory
unset WAYLAND_DISPLAY
if [ "$(id -u)" -eq 0 ]; then
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
