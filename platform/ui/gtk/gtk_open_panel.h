// The open panel as the desktop's own folder chooser, run modally.
#pragma once

#include "platform/ui/open_panel.h"

namespace platform::ui::gtk {

class GtkOpenPanelPresenter final : public OpenPanelPresenter {
public:
    std::optional<std::filesystem::path> choose(const OpenPanel &request) override;
};

}  // namespace platform::ui::gtk
