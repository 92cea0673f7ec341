// The window system that shows the form model's windows to people: GTK 4,
// in a module of its own that is loaded only when a window is to be shown,
// so that a start that only answers URLs never loads the toolkit.
//
// The module is "lumetta-form-gtk.so": $LUMETTA_FORM_GTK_MODULE when set,
// else next to the running program, else in ../lib/lumetta-quick-look from
// the program's folder. It exports
//     extern "C" platform::ui::form::WindowSystem *
//     lumetta_form_gtk_create(std::string *reason);
// which answers nullptr (and why) when no display can be opened. It uses
// the program's own copy of the model and the queues (the program exports
// its symbols), so there is one runtime in the process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/form_runtime.h"

namespace platform::ui::form {

class WindowSystem : public Backend {
public:
    // Runs the toolkit's loop, with the main queue inside it, until quit().
    virtual void run() = 0;
    virtual void quit() = 0;
    // Writes a PNG of the front sheet or window once it has been drawn,
    // then calls `done` with whether it was written.
    virtual void screenshot(std::filesystem::path file, std::function<void(bool)> done) = 0;
};

// Loads the module and opens the display; nullptr with `reason` set when
// the module is missing or broken, or no display can be opened.
std::unique_ptr<WindowSystem> loadWindowSystem(std::string &reason);

}  // namespace platform::ui::form
