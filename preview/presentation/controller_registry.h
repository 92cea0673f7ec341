// Which preview controller is current, and where the shared view tree is
// attached: the process-wide references every controller and the window
// code read, under one lock. The lock guards only the references: copy
// them out under it, then act, and never take the display cache's lock
// while holding it.
#pragma once

#include "platform/ui/preview_host.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"
#include "preview/presentation/presentation_state.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace LTQLPreview {

class PreviewHostView;

// What the process-wide state needs of a preview controller.
class PreviewControllerBase : public platform::ui::PreviewingController {
public:
    // The file of the latest request, as the host gave it.
    virtual std::optional<std::filesystem::path> sourceFileURL() const = 0;
    // Answers a request for a file (the road of a host's request).
    virtual void preparePreview(const std::filesystem::path &url, Completion completion) = 0;
};

struct ControllerRegistry {
    std::mutex lock;
    std::weak_ptr<PreviewControllerBase> currentController;
    std::weak_ptr<PreviewHostView> lastHostView;
    std::weak_ptr<platform::ui::Window> lastShownWindow;
    std::weak_ptr<PreviewHostView> previousHostView;
    std::vector<std::shared_ptr<platform::ui::Pin>> activeRootConstraints;
};

ControllerRegistry &controllerRegistry();

// The current controller, or none, read under the lock.
std::shared_ptr<PreviewControllerBase> currentController();
void setCurrentController(const std::shared_ptr<PreviewControllerBase> &controller);

// The controller, host view and last window, read together under the lock.
RegistrySnapshot readControllerRegistry();
// Makes the presentation read the registry through readControllerRegistry.
void installControllerRegistryOperation();
// Forgets every reference. For tests.
void resetControllerRegistryForTesting();

}  // namespace LTQLPreview
