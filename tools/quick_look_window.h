// lumetta-quick-look's settings window: opening it, showing it headless as
// text (--dump-ui) or as a picture (--screenshot), after clicks and open
// panel answers given on the command line.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/form_runtime.h"

namespace quick_look {

// One step of a command-line script: click the tab, button or toggle with
// this label, or answer an open panel with this path: the panel the click
// just before opened, else the next panel to open.
struct UIStep {
    enum class Kind { click, choose };
    Kind kind;
    std::string value;
};

// Opens the window headless, runs the steps and prints the dump. 0, or 1
// when a label matches nothing or no panel took a path.
int dumpUI(const std::vector<UIStep> &steps);

// Opens the window on the display, runs the clicks, writes a PNG of the
// front window or sheet once drawn. 0; 1 when a label matches nothing or
// the picture cannot be written; 2 when no window can be shown.
int screenshotUI(const std::filesystem::path &file, const std::vector<UIStep> &steps);

}  // namespace quick_look
