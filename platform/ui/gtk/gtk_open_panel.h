// The open panel as GTK's file chooser, run modally: the desktop's own
// chooser for files; GTK's folder chooser for folders; for files and folders
// both, GTK's file chooser with a "Choose Folder" button beside the prompt's.
#pragma once

#include "platform/ui/open_panel.h"

namespace platform::ui::gtk {

class GtkOpenPanelPresenter final : public OpenPanelPresenter {
public:
    std::optional<std::filesystem::path> choose(const OpenPanel &request) override;
};

}  // namespace platform::ui::gtk
