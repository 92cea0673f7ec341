// The state the preview's presentation keeps for the whole process: the one
// view tree shared by every preview controller, the sidebar layout flags,
// the web view's zoom cache, the record of the page last shown, and the
// controller-side operations the views call. It lives here, in one place,
// so that a test can start from a fresh process state.
//
// Main thread only, except where a field says otherwise.
#pragma once

#include "platform/files.h"
#include "platform/notifications.h"
#include "platform/queues.h"
#include "platform/ui/controls.h"
#include "platform/ui/outline_view.h"
#include "platform/ui/split_view.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/web_view.h"
#include "platform/ui/window.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace LTQLPreview {

class PreviewHostView;
class PreviewRootView;
class PreviewContentPane;
class PreviewWebNavigation;
class TOCBridge;

// What the views need to know of the controller side, read together.
struct RegistrySnapshot {
    std::shared_ptr<platform::ui::ViewController> controller;  // the current controller
    std::shared_ptr<platform::ui::View> hostView;                // the host view holding the tree
    std::shared_ptr<platform::ui::Window> lastShownWindow;
};

// The controller-side operations the views and the web view call. Each is
// optional: an unset one does nothing (an unset registry reads as empty).
struct ControllerOperations {
    std::function<void()> runLayoutPasses;   // the controller's relayout
    std::function<void()> syncSplitLayout;   // the resize check
    std::function<void()> scheduleLayout;    // a web-view sync now, soon and 0.05 s later
    std::function<void()> layoutRootView;    // the root view's layout pass
    // The host view's attach step: the shared root view into that host view.
    std::function<void(const std::shared_ptr<PreviewHostView> &)> attachSharedRootView;
    // A host view moved to a superview or window and has a live owner.
    std::function<void(PreviewHostView &)> hostViewMoved;
    std::function<RegistrySnapshot()> registry;
};

// The views built once per process on first use (see preview_views.h).
struct SharedViews {
    std::shared_ptr<PreviewRootView> root;
    std::shared_ptr<platform::ui::SplitView> split;
    std::shared_ptr<PreviewContentPane> pane;
    std::shared_ptr<platform::ui::WebView> webView;
    std::shared_ptr<PreviewWebNavigation> navigation;
    std::shared_ptr<platform::ui::Button> openInButton;
    std::shared_ptr<platform::ui::Button> grantButton;
    std::shared_ptr<platform::ui::View> sidebarContainer;
    // The table-of-contents sidebar inside the container.
    std::shared_ptr<TOCBridge> tocBridge;
    std::shared_ptr<platform::ui::OutlineView> tocOutline;
    std::shared_ptr<platform::ui::ScrollView> tocScrollView;
};

struct SidebarLayoutState {
    bool sidebarWanted = false;
    bool sidebarInstalled = false;
    bool sidebarCollapsedByUser = false;
    std::optional<double> preferredSidebarWidth;  // 160 to 260 once set
    bool dividerMoveInProgress = false;
    bool sidebarResetInProgress = false;
    platform::ui::Size lastSplitSize;  // 0, 0 forces the next layout of the panes
    bool resizeObserverInstalled = false;
    platform::Observation resizeObservation;
    // The delayed web-view sync shared by pane layouts and scheduled passes.
    std::optional<platform::WorkItem> pendingLayout;
    // Set while a forced root layout runs: the relayout it calls must not
    // queue further forced layouts, or the passes would never settle.
    int forcedLayoutDepth = 0;
};

struct ZoomCache {
    double lastZoomWidth = -1;
    std::string lastZoomKey;
    double lastFitWidth = -1;
};

// The identity of the page last put on screen.
struct LastShown {
    std::optional<std::string> path;
    std::optional<platform::FileIdentity> fileID;
    std::optional<platform::FileTime> modDate;
    std::int64_t accessGeneration = -1;
    std::int64_t renderGeneration = -1;
};

struct PresentationState {
    SharedViews views;
    SidebarLayoutState layout;
    ZoomCache zoom;
    LastShown lastShown;
    // The folder the grant panel starts in, when the page on screen needs one.
    std::optional<std::filesystem::path> folderGrantStartFolder;
    ControllerOperations operations;
};

PresentationState &presentation();
// Drops the whole process state (views included) so that the next use
// builds it anew. For tests.
void resetPresentationForTesting();

// The controller operations, each safe to call when unset.
void callRunLayoutPasses();
void callSyncSplitLayout();
void callScheduleLayout();
void callLayoutRootView();
RegistrySnapshot readRegistry();

}  // namespace LTQLPreview
