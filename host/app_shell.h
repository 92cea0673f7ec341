// The application: its start-up, its windows (the main window and the
// settings window, each showing its own settings form), its menus (the
// updater item and the Help menu) and what it does with the URLs handed to
// it, on the form model.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/diagnostics_view.h"
#include "host/host_url_handler.h"
#include "platform/ui/form_runtime.h"

namespace LTQLHost {

inline constexpr std::string_view kMainWindowTitle = "Lumetta Quick Look";
inline constexpr double kMainWindowWidth = 420;
inline constexpr double kMainWindowHeight = 480;

// What every start of the application does before anything reads a
// setting: registers the defaults, makes the Custom Styles folder and
// repairs a custom style that lies outside it.
void launchSteps();

class LumettaQuickLookApp {
public:
    // The start-up: the updater, launchSteps() and the settings observer
    // (once per process). Installs the menus in the form runtime.
    LumettaQuickLookApp();

    // Shows the main window, opening it the first time.
    void showMainWindow();
    // "Settings…": the settings window, opened the first time.
    void showSettingsWindow();
    // Whether a window was ever shown.
    bool showedWindow() const { return mainWindow_ || settingsWindow_; }

    // Every URL the desktop hands over, each to handleIncomingURL; when all
    // were handled, every window is hidden. Returns whether all were.
    bool handleOpenURLs(const std::vector<std::string> &urls, const HostURLContext &context = {});

    // "Diagnose Quick Look…".
    void showDiagnosticsFromMenu();

    // The menu bar, as built now (also the runtime's menus at every pass).
    std::vector<platform::ui::form::Node> menus();

    // Ends the application: called by "Quit Lumetta Quick Look".
    std::function<void()> onQuit;

private:
    std::vector<platform::ui::form::Node> helpMenuCommands();

    std::shared_ptr<platform::ui::form::Window> mainWindow_;
    std::shared_ptr<platform::ui::form::Window> settingsWindow_;
};

}  // namespace LTQLHost
