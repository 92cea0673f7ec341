/*
 * Runs one preview from open() to close() in a window created along with the host. A non-null
 * controller_ marks the preview as open; without it the resize observer and close() do nothing.
 * open() puts the view in place before it asks for the file, but the window comes to the front
 * only in the completion callback, which may run after close().
 */
#include "platform/ui/preview_host.h"

#include "platform/ui/main_thread.h"

#include <utility>

namespace platform::ui {

PreviewHost::PreviewHost(PreviewControllerFactory factory, Size contentSize,
                         std::shared_ptr<ExtensionContext> context)
    : factory_(std::move(factory)),
      context_(context ? std::move(context) : std::make_shared<ExtensionContext>()),
      window_(Window::create(contentSize)) {
    // The observer is handed the window that resized, so the raw pointer serves only for
    // comparison. Resizes before open() or after close() find no controller and are ignored.
    Window *own = window_.get();
    resizeObservation_ = Window::observeDidResize([this, own](Window &resized) {
        if (&resized == own && controller_) {
            controller_->viewDidLayout();
        }
    });
}

PreviewHost::~PreviewHost() { close(); }

void PreviewHost::open(const std::filesystem::path &file,
                       PreviewingController::Completion completion) {
    assertMainThread();
    if (used_ || !factory_) {
        if (completion) {
            completion(std::string(used_ ? "this host already shows a preview"
                                         : "no preview controller"));
        }
        return;
    }
    used_ = true;
    controller_ = factory_();
    if (!controller_) {
        if (completion) {
            completion(std::string("no preview controller"));
        }
        return;
    }
    // Set before view() is called, so a controller that builds its view there already has its
    // context.
    controller_->setExtensionContext(context_);
    const auto view = controller_->view();
    const auto content = window_->contentView();
    view->setTranslatesAutoresizingMask(true);
    view->setAutoresizingMask(AutoresizeWidth | AutoresizeHeight);
    view->setFrame(content->bounds());
    content->addSubview(view);
    controller_->viewDidLayout();

    // The controller may answer at once or on a later turn, and may outlive
    // a host that closed meanwhile: only a still open host shows it.
    auto answered = std::make_shared<bool>(false);
    std::weak_ptr<PreviewingController> weakController = controller_;
    std::weak_ptr<Window> weakWindow = window_;
    controller_->preparePreviewOfFile(
        file, [answered, weakController, weakWindow,
               completion = std::move(completion)](std::optional<std::string> error) {
            assertMainThread();
            if (*answered) {
                return;
            }
            *answered = true;
            const auto controller = weakController.lock();
            const auto window = weakWindow.lock();
            // close() takes the view out of the window, so a late answer fails this test even
            // while something else keeps the controller alive. Nothing is shown then, yet the
            // completion still gets the answer.
            if (controller && window && controller->view()->window() == window) {
                window->makeKeyAndOrderFront();
                controller->viewDidAppear();
            }
            if (completion) {
                completion(std::move(error));
            }
        });
}

void PreviewHost::resize(Size contentSize) {
    assertMainThread();
    window_->setContentSize(contentSize);
}

void PreviewHost::close() {
    assertMainThread();
    if (!controller_) {
        return;
    }
    // Keeps the controller alive through its last calls. controller_ is reset at the end, so
    // isOpen() is still true inside viewWillDisappear() and viewDidDisappear().
    const auto controller = controller_;
    controller->viewWillDisappear();
    if (controller->isViewLoaded()) {
        controller->view()->removeFromSuperview();
    }
    window_->close();
    controller->viewDidDisappear();
    controller_.reset();
}

}  // namespace platform::ui
