#include "preview/presentation/presentation_state.h"

#include "platform/ui/main_thread.h"
#include "preview/presentation/preview_views.h"

namespace LTQLPreview {
namespace {

std::unique_ptr<PresentationState> &stateSlot() {
    static std::unique_ptr<PresentationState> state;
    return state;
}

}  // namespace

PresentationState &presentation() {
    auto &slot = stateSlot();
    if (!slot) {
        slot = std::make_unique<PresentationState>();
    }
    return *slot;
}

void resetPresentationForTesting() {
    platform::ui::assertMainThread();
    auto &slot = stateSlot();
    if (!slot) {
        return;
    }
    if (slot->layout.pendingLayout) {
        slot->layout.pendingLayout->cancel();
    }
    // Take the views out of wherever a test put them before they go.
    if (slot->views.root) {
        slot->views.root->removeFromSuperview();
    }
    slot.reset();
}

void callRunLayoutPasses() {
    // A copy: the operation may replace the operations while it runs.
    if (const auto op = presentation().operations.runLayoutPasses) op();
}

void callSyncSplitLayout() {
    if (const auto op = presentation().operations.syncSplitLayout) op();
}

void callScheduleLayout() {
    if (const auto op = presentation().operations.scheduleLayout) op();
}

void callLayoutRootView() {
    if (const auto op = presentation().operations.layoutRootView) op();
}

RegistrySnapshot readRegistry() {
    if (const auto op = presentation().operations.registry) return op();
    return {};
}

}  // namespace LTQLPreview
