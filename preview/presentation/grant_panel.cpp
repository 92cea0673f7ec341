// The folder-grant panel of the preview controller: the person picks the
// folder that holds the document's images (or the document itself, for a
// file inside another application's container), the grant is stored, and
// the preview is rendered again with access to it.
#include "preview/presentation/preview_controller.h"

#include "platform/ui/open_panel.h"
#include "preview/local_image_access.h"
#include "preview/ltql_preferences.h"
#include "preview/presentation/debug_stamps.h"
#include "preview/presentation/display_cache.h"
#include "preview/presentation/preview_web_view.h"

namespace LTQLPreview {

namespace fs = std::filesystem;

// Images are shown only from a granted folder that also holds the document,
// so a grant of the images' own folder alone would change nothing.
constexpr const char *kWhichFolder =
    " Choose a folder that holds both this document and its images.";

std::string grantPanelMessage(const std::optional<fs::path> &sourceFile) {
    if (sourceFile && LTQLLocalImageAccess::isInProtectedContainer(*sourceFile)) {
        return "Select the folder that contains this file so Lumetta Quick Look can preview it "
               "(for NotePlan, choose the Notes folder).";
    }
    if (sourceFile && LTQLLocalImageAccess::isCloudStoragePath(*sourceFile)) {
        return std::string("Select this folder so Lumetta Quick Look can show local images "
                           "(required for Dropbox / iCloud).") +
               kWhichFolder;
    }
    return std::string("Select this folder so Lumetta Quick Look can show local images here.") +
           kWhichFolder;
}

void LTQLPreviewViewController::runGrantFolderPanel() {
    std::optional<fs::path> start = presentation().folderGrantStartFolder;
    if (!start && sourceFileURL_) {
        start = sourceFileURL_->parent_path();
    }
    if (!start) {
        return;
    }
    platform::ui::OpenPanel panel;
    panel.canChooseFiles = false;
    panel.canChooseDirectories = true;
    panel.allowsMultipleSelection = false;
    panel.directory = *start;
    panel.message = grantPanelMessage(sourceFileURL_);
    panel.prompt = "Grant Access";
    panel.canCreateDirectories = false;
    if (panel.runModal() != platform::ui::ModalResponse::OK || !panel.url()) {
        return;
    }
    const fs::path folder = *panel.url();
    LTQLLocalImageAccess::startFolderAccess(folder);
    const auto failure = LTQLLocalImageAccess::saveFolderGrant(folder);
    writeDebugStamp("ltql-grant-stamp.txt", failure ? "grant-persist-failed: " + *failure
                                                    : "grant-persist-ok path=" + folder.string());
    LTQLPreferences::sharedSuite().synchronize();
    clearDisplayCache();
    resetPreviewDisplayState();
    displayedPath_.reset();
    displayedFileID_.reset();
    displayedContentModDate_.reset();
    if (sourceFileURL_) {
        preparePreview(*sourceFileURL_, [](std::optional<std::string>) {});
    }
}

}  // namespace LTQLPreview
