#include "platform/ui/open_panel.h"

#include "platform/ui/main_thread.h"

#include <system_error>

namespace platform::ui {
namespace {

OpenPanelPresenter *presenterInPlace = nullptr;

}  // namespace

void setOpenPanelPresenter(OpenPanelPresenter *presenter) {
    assertMainThread();
    presenterInPlace = presenter;
}

ModalResponse OpenPanel::runModal() {
    assertMainThread();
    url_.reset();
    if (!presenterInPlace) return ModalResponse::Cancel;
    std::optional<std::filesystem::path> chosen = presenterInPlace->choose(*this);
    if (!chosen || !allows(*chosen)) return ModalResponse::Cancel;
    url_ = std::move(chosen);
    return ModalResponse::OK;
}

bool OpenPanel::allows(const std::filesystem::path &path) const {
    if (path.empty()) return false;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) return false;
    if (std::filesystem::is_directory(status)) return canChooseDirectories;
    return std::filesystem::is_regular_file(status) && canChooseFiles;
}

}  // namespace platform::ui
