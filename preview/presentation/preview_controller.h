// The preview's principal controller: it answers each request for a file
// by one of three roads (the page already on screen stays, the cached page
// is shown, or the file is rendered on a background queue and the result
// applied on the main queue), shows pages with their sidebar, and makes
// the shared view tree its own while it is current.
//
// Every completion handed to a request is called exactly once, on every
// road, and never with an error: a file that cannot be rendered gets an
// error page inside the preview.
#pragma once

#include "platform/ui/controls.h"
#include "preview/preview_processor.h"
#include "preview/presentation/controller_registry.h"
#include "preview/presentation/display_package.h"
#include "preview/presentation/layout_passes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace LTQLPreview {

class LTQLPreviewViewController : public PreviewControllerBase,
                                  public platform::ui::Responder,
                                  public SidebarSplitDelegate,
                                  public std::enable_shared_from_this<LTQLPreviewViewController> {
public:
    LTQLPreviewViewController() = default;

    // How a file is rendered in the background; the preview processor
    // unless a test put another in place. Called on a background thread.
    using Renderer = std::function<LTQLPreviewProcessor::RenderResult(
        const std::filesystem::path &url, const platform::ResourceBundle &bundle)>;
    static void setRendererForTesting(Renderer renderer);

    // The host's request.
    void preparePreviewOfFile(const std::filesystem::path &file, Completion completion) override;
    // The request road, also used by the re-render and the grant panel.
    void preparePreview(const std::filesystem::path &url, Completion completion) override;
    std::optional<std::filesystem::path> sourceFileURL() const override { return sourceFileURL_; }

    void applyDisplayPackage(const PreviewDisplayPackage &package);

    void viewDidAppear() override;
    void viewDidLayout() override;
    void viewWillDisappear() override;
    void viewDidDisappear() override;

    // "openInLumettaClicked:" (does nothing) and "grantImagesFolderClicked:".
    bool performAction(std::string_view action, platform::ui::View &sender) override;
    void runGrantFolderPanel();

    // Read by tests and diagnostics.
    const std::optional<std::string> &displayedPath() const { return displayedPath_; }
    const std::optional<std::string> &loadInFlightPath() const { return loadInFlightPath_; }
    std::int64_t prepareGeneration() const { return prepareGeneration_; }
    bool showingErrorPage() const { return showingErrorPage_; }
    // Why the file could not be previewed, while the error page shows.
    const std::string &errorMessage() const { return errorMessage_; }

protected:
    std::shared_ptr<platform::ui::View> loadView() override;

private:
    struct Request;
    // Runs on a background thread and touches no controller state.
    static void renderPreviewInBackground(Request request);
    void finishPreviewOnMain(const PreviewDisplayPackage &package, std::int64_t generation,
                             const Completion &completion);
    void clearLoadInFlight(const PreviewDisplayPackage &package, std::int64_t generation,
                           const Completion &completion);
    void forgetLoadInFlight();
    void showDisplayedFields(const PreviewDisplayPackage &package);
    void reloadTOC(const std::vector<PreviewDisplayPackage::TOCItem> &toc);
    void updateGrantButton(const PreviewDisplayPackage &package);
    void attachSelf();
    std::shared_ptr<PreviewHostView> hostView();

    std::optional<std::filesystem::path> sourceFileURL_;
    std::optional<std::string> displayedPath_;
    std::optional<platform::FileIdentity> displayedFileID_;
    std::optional<std::string> loadInFlightPath_;
    std::int64_t prepareGeneration_ = 0;
    std::optional<platform::FileTime> displayedContentModDate_;
    std::optional<platform::FileTime> loadInFlightModDate_;
    bool showingErrorPage_ = false;
    std::string errorMessage_;
};

// The grant panel's message for a previewed file (none: the plain one).
std::string grantPanelMessage(const std::optional<std::filesystem::path> &sourceFile);

// The controller a host makes for each preview.
std::shared_ptr<platform::ui::PreviewingController> makePreviewController();

}  // namespace LTQLPreview
