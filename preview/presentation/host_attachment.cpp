/*
 * Moves one view tree between host views and records in the controller registry, by weak
 * references, where it is. An attach decides under the lock whether the tree is already in place;
 * if not, it takes the old pins, moves the root and pins its four edges to the new host. When the
 * window changes, the old host is remembered. A detach from the current controller uses that
 * memory: the tree goes back to a previous host that is still in a window, or else comes off
 * screen.
 */
#include "preview/presentation/host_attachment.h"

#include "platform/ui/main_thread.h"
#include "preview/presentation/layout_passes.h"
#include "preview/presentation/preview_web_view.h"
#include "preview/presentation/toc_sidebar.h"

namespace LTQLPreview {

using platform::ui::Edge;
using platform::ui::Pin;

namespace {

void deactivate(const std::vector<std::shared_ptr<Pin>> &pins) {
    for (const auto &pin : pins) {
        pin->deactivate();
    }
}

}  // namespace

void attachController(const std::shared_ptr<PreviewControllerBase> &controller,
                      const std::weak_ptr<platform::ui::Responder> &target,
                      const std::weak_ptr<platform::ui::SplitViewDelegate> &splitDelegate) {
    setCurrentController(controller);
    sharedTOCBridge()->owner = controller;
    openInLumettaButton()->setTarget(target);
    grantFolderButton()->setTarget(target);
    sharedSplitView()->setDelegate(splitDelegate);
    installWindowResizeObserver();
}

void attachSharedRootView(const std::shared_ptr<PreviewHostView> &hostView) {
    if (!hostView) {
        return;
    }
    const auto root = sharedRootView();
    const auto window = hostView->window();
    auto &registry = controllerRegistry();
    bool windowChanged = false;
    bool inPlace = false;
    std::vector<std::shared_ptr<Pin>> oldPins;
    {
        std::lock_guard guard(registry.lock);
        const auto lastWindow = registry.lastShownWindow.lock();
        const auto lastHost = registry.lastHostView.lock();
        // A change needs both windows known, so a first attach or a host not yet in a window does
        // not count as one.
        windowChanged = lastWindow && window && lastWindow != window;
        // With host A in one window and host B then shown in another, A is kept here so that
        // closing B can give the tree back to A.
        if (windowChanged && lastHost && lastHost->superview() && lastHost != hostView) {
            registry.previousHostView = lastHost;
        }
        inPlace = !windowChanged && lastHost == hostView && root->superview() == hostView &&
                  !registry.activeRootConstraints.empty();
        if (!inPlace) {
            // Emptying the list under the lock makes an attach re-entered from the view work below
            // fail the in-place test, so it does the full work and stores its own pins.
            oldPins.swap(registry.activeRootConstraints);
            registry.lastHostView = hostView;
            registry.lastShownWindow = window;
            // Handing the tree back to A after B has left its superview would otherwise leave A as
            // its own previous host.
            if (registry.previousHostView.lock() == hostView) {
                registry.previousHostView.reset();
            }
        }
    }
    if (inPlace) {
        hostView->addSubview(root);  // to the front
        syncSplitLayout();
        scheduleLayout();
        return;
    }
    deactivate(oldPins);
    root->setTranslatesAutoresizingMask(false);
    if (root->superview() != hostView) {
        root->removeFromSuperview();
        hostView->addSubview(root);
    }
    std::vector<std::shared_ptr<Pin>> pins{
        root->pin(Edge::Top, hostView, Edge::Top),
        root->pin(Edge::Leading, hostView, Edge::Leading),
        root->pin(Edge::Trailing, hostView, Edge::Trailing),
        root->pin(Edge::Bottom, hostView, Edge::Bottom),
    };
    {
        std::lock_guard guard(registry.lock);
        registry.activeRootConstraints.swap(pins);
    }
    deactivate(pins);  // pins another attach made meanwhile
    // A zero size makes the next split sync lay out the panes even when the new host is as large
    // as the old one.
    presentation().layout.lastSplitSize = {};
    resetZoomCache();
    if (presentation().layout.sidebarInstalled) {
        refreshSidebar();
    }
    if (windowChanged) {
        platform::ui::mainQueue().async([] { refreshSplitLayout(); });
    }
}

void detachSharedRootView(const PreviewControllerBase &controller, bool stillShown) {
    auto &registry = controllerRegistry();
    std::shared_ptr<PreviewControllerBase> current;
    std::shared_ptr<PreviewHostView> previous;
    std::shared_ptr<PreviewHostView> last;
    {
        std::lock_guard guard(registry.lock);
        current = registry.currentController.lock();
        previous = registry.previousHostView.lock();
        last = registry.lastHostView.lock();
    }
    // When another controller has become current, the tree is already in its hands, and this late
    // disappearance must not take it away.
    if (stillShown || current.get() != &controller) {
        return;
    }
    if (previous && previous->superview() && previous->window() && previous != last) {
        attachSharedRootView(previous);
        repositionDivider();
        return;
    }
    std::vector<std::shared_ptr<Pin>> pins;
    {
        std::lock_guard guard(registry.lock);
        // The registry is cleared before the root is removed, so code that reads it during the
        // removal finds no host.
        pins.swap(registry.activeRootConstraints);
        registry.lastHostView.reset();
        registry.lastShownWindow.reset();
        registry.previousHostView.reset();
    }
    deactivate(pins);
    sharedRootView()->removeFromSuperview();
    presentation().layout.lastSplitSize = {};
    resetZoomCache();
}

bool isInLastShownWindow(const platform::ui::View &view) {
    const auto window = view.window();
    auto &registry = controllerRegistry();
    std::lock_guard guard(registry.lock);
    if (window) {
        return registry.lastShownWindow.lock() == window;
    }
    return !(registry.lastShownWindow.lock() && registry.lastHostView.lock());
}

void installHostAttachmentOperations() {
    auto &operations = presentation().operations;
    operations.attachSharedRootView = attachSharedRootView;
    operations.registry = readControllerRegistry;
}

}  // namespace LTQLPreview
