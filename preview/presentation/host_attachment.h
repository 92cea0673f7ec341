// Moving the one shared view tree into the host view of the controller that
// is showing, keeping it pinned there, and handing it back when a
// controller goes away. The registry lock is held only while references
// are read or replaced; the view work runs after it is released, because
// that work can come back to code that reads the registry.
// Main thread only.
#pragma once

#include "preview/presentation/controller_registry.h"
#include "preview/presentation/preview_views.h"

#include <memory>

namespace LTQLPreview {

// Makes the controller current: the owner of the sidebar, the target of the
// overlay buttons and the split view's delegate.
void attachController(const std::shared_ptr<PreviewControllerBase> &controller,
                      const std::weak_ptr<platform::ui::Responder> &target,
                      const std::weak_ptr<platform::ui::SplitViewDelegate> &splitDelegate);

void attachSharedRootView(const std::shared_ptr<PreviewHostView> &hostView);
// From a controller whose view disappeared; `stillShown` when that view
// still has a window and a superview (then nothing happens).
void detachSharedRootView(const PreviewControllerBase &controller, bool stillShown);

// Whether the view is in the window the tree was last shown in (a view
// without a window counts unless both that window and the last host view
// are still alive).
bool isInLastShownWindow(const platform::ui::View &view);

// The operations the views call for attachment, in the presentation.
void installHostAttachmentOperations();

}  // namespace LTQLPreview
