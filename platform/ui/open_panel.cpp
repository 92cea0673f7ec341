/*
 * Runs a file or folder request through the presenter in place and checks the answer before
 * accepting it. runModal() hands the whole panel to choose(), passes the path through allows() and
 * sets url_ only for an accepted one.
 */
#include "platform/ui/open_panel.h"

#include "platform/ui/main_thread.h"

#include <cctype>
#include <system_error>

namespace platform::ui {
namespace {

OpenPanelPresenter *presenterInPlace = nullptr;

}  // namespace

void setOpenPanelPresenter(OpenPanelPresenter *presenter) {
    assertMainThread();
    presenterInPlace = presenter;
}

OpenPanelPresenter *openPanelPresenter() { return presenterInPlace; }

std::optional<std::filesystem::path> ScriptedOpenPanelPresenter::choose(const OpenPanel &request) {
    // Recorded first, so a request that finds no answer left is listed too.
    requests_.push_back(request);
    if (next_ >= answers_.size()) return std::nullopt;
    return answers_[next_++];
}

ModalResponse OpenPanel::runModal() {
    assertMainThread();
    // A cancelled run must not leave the path of an earlier one in url().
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
    if (!std::filesystem::is_regular_file(status) || !canChooseFiles) return false;
    if (allowedFileExtensions.empty()) return true;
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // "Page.CSS" gives "CSS" and then "css". Only the path's side is lowered, so an allowed
    // extension written in capitals would not match.
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string &allowed : allowedFileExtensions) {
        if (extension == allowed) return true;
    }
    return false;
}

}  // namespace platform::ui
