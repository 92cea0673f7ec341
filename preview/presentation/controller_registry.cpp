/*
 * Keeps one process-wide registry and has each function take its lock for just the time of a read
 * or a write. Readers turn the weak references into strong ones under the lock, so callers can use
 * the results after it is released.
 */
#include "preview/presentation/controller_registry.h"

#include "preview/presentation/preview_views.h"

namespace LTQLPreview {

ControllerRegistry &controllerRegistry() {
    static auto *registry = new ControllerRegistry;  // outlives late main-queue work
    return *registry;
}

std::shared_ptr<PreviewControllerBase> currentController() {
    auto &registry = controllerRegistry();
    std::lock_guard guard(registry.lock);
    // Null when no controller was set or the last one is gone, since the registry does not keep it
    // alive.
    return registry.currentController.lock();
}

void setCurrentController(const std::shared_ptr<PreviewControllerBase> &controller) {
    auto &registry = controllerRegistry();
    std::lock_guard guard(registry.lock);
    registry.currentController = controller;
}

RegistrySnapshot readControllerRegistry() {
    auto &registry = controllerRegistry();
    std::lock_guard guard(registry.lock);
    return RegistrySnapshot{registry.currentController.lock(), registry.lastHostView.lock(),
                            registry.lastShownWindow.lock()};
}

void installControllerRegistryOperation() {
    // Must run before presentation code calls operations.registry.
    presentation().operations.registry = readControllerRegistry;
}

void resetControllerRegistryForTesting() {
    auto &registry = controllerRegistry();
    std::lock_guard guard(registry.lock);
    registry.currentController.reset();
    registry.lastHostView.reset();
    registry.lastShownWindow.reset();
    registry.previousHostView.reset();
    registry.activeRootConstraints.clear();
}

}  // namespace LTQLPreview
