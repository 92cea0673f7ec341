// What the system's previewing host does for a preview extension, one
// window per preview: it makes the extension's principal controller, puts
// the controller's view into the window, asks it to prepare the file, tells
// it when the view appears, lays out and disappears, and gives it the
// extension context through which it can open URLs.
#pragma once

#include "platform/notifications.h"
#include "platform/ui/extension_context.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform::ui {

// The principal controller of a preview extension.
class PreviewingController : public ViewController {
public:
    // Called with no error when the preview is ready (an error is an error
    // text). Called exactly once per request.
    using Completion = std::function<void(std::optional<std::string> error)>;
    virtual void preparePreviewOfFile(const std::filesystem::path &file, Completion completion) = 0;

    std::shared_ptr<ExtensionContext> extensionContext() const { return extensionContext_; }
    void setExtensionContext(std::shared_ptr<ExtensionContext> context) {
        extensionContext_ = std::move(context);
    }

private:
    std::shared_ptr<ExtensionContext> extensionContext_;
};

using PreviewControllerFactory = std::function<std::shared_ptr<PreviewingController>()>;

class PreviewHost {
public:
    // A host with its own window of `contentSize`. Without a context the
    // controller gets one that opens URLs through the host program.
    PreviewHost(PreviewControllerFactory factory, Size contentSize,
                std::shared_ptr<ExtensionContext> context = nullptr);
    // Closes the preview if it is still open.
    ~PreviewHost();
    PreviewHost(const PreviewHost &) = delete;
    PreviewHost &operator=(const PreviewHost &) = delete;

    // Makes the controller, loads its view, puts it into the window (filling
    // it), lets it lay out, and asks it to prepare `file`. When it completes
    // the first time the window is shown and the controller told that its
    // view appeared; then `completion` gets the controller's answer. A host
    // shows one preview: a second open() is answered with an error.
    void open(const std::filesystem::path &file, PreviewingController::Completion completion);
    // Resizes the window's content; the controller lays out after it.
    void resize(Size contentSize);
    // Ends the preview: will-disappear, the controller's view taken out of
    // its window and superview, the window closed, did-disappear; then the
    // host lets go of the controller.
    void close();

    bool isOpen() const { return controller_ != nullptr; }
    const std::shared_ptr<Window> &window() const { return window_; }
    std::shared_ptr<PreviewingController> controller() const { return controller_; }

private:
    PreviewControllerFactory factory_;
    std::shared_ptr<ExtensionContext> context_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<PreviewingController> controller_;
    bool used_ = false;
    Observation resizeObservation_;
};

}  // namespace platform::ui
