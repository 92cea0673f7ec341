// The modal "choose a file or folder" panel, as the preview asks for a
// folder grant. The request is a value; what shows it to people is a
// presenter, and without one (headless) every request is cancelled.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

enum class ModalResponse { Cancel = 0, OK = 1 };

class OpenPanel {
public:
    std::filesystem::path directory;  // where the panel starts
    std::string message;
    std::string prompt;  // the title of the button that chooses
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = false;
    bool canCreateDirectories = true;
    // The file extensions a chosen file may have, lower-case without the
    // dot ("css"); empty: any file. Folders are governed by
    // canChooseDirectories alone.
    std::vector<std::string> allowedFileExtensions;

    // Asks the presenter and waits for the answer. A choice the request
    // does not allow (a file when files are not allowed, a folder when
    // folders are not, a path that does not exist) is taken as Cancel.
    ModalResponse runModal();
    // The path chosen by the last runModal that answered OK.
    const std::optional<std::filesystem::path> &url() const { return url_; }

private:
    bool allows(const std::filesystem::path &path) const;

    std::optional<std::filesystem::path> url_;
};

// What shows open panels to people: the chosen path, or nullopt when the
// person cancelled.
class OpenPanelPresenter {
public:
    virtual ~OpenPanelPresenter() = default;
    virtual std::optional<std::filesystem::path> choose(const OpenPanel &request) = 0;
};

// Sets the process's open panel presenter (nullptr for none). Main thread.
void setOpenPanelPresenter(OpenPanelPresenter *presenter);
OpenPanelPresenter *openPanelPresenter();

// Answers panels from a list given beforehand, in order: each panel takes
// the next answer; a panel when none is left is cancelled. Records the
// requests it saw. For tests and headless runs.
class ScriptedOpenPanelPresenter final : public OpenPanelPresenter {
public:
    void addAnswer(std::filesystem::path path) { answers_.push_back(std::move(path)); }
    std::optional<std::filesystem::path> choose(const OpenPanel &request) override;
    const std::vector<OpenPanel> &requests() const { return requests_; }

private:
    std::vector<std::filesystem::path> answers_;
    std::size_t next_ = 0;
    std::vector<OpenPanel> requests_;
};

}  // namespace platform::ui
