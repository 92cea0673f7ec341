// lumetta-viewer's window mode: the preview in a window people use.
#pragma once

#include "platform/ui/geometry.h"

#include <filesystem>
#include <optional>
#include <vector>

struct ViewerWindowOptions {
    std::vector<std::filesystem::path> files;  // Left and Right move between them
    platform::ui::Size size{900, 700};
    // Write the window's picture here once the first page finished loading,
    // then exit.
    std::optional<std::filesystem::path> screenshot;
    // Print the time from start to the first page's finished load.
    bool reportLoadTime = false;
};

// Runs until the window is closed; the exit status.
int runViewerWindow(const ViewerWindowOptions &options);
