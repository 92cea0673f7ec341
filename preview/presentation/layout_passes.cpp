/*
 * Refits the split, the sidebar and the web view when the host, its size or the divider changes. A
 * full relayout runs at once and queues forced root layouts, which fit the split to the root; the
 * split sync compares the current size with the last one and chooses a sidebar refresh, a divider
 * move or nothing. User drags come back through the split delegate, which stores the width or the
 * collapsed flag that later passes obey. These flags and sizes live in the presentation's layout
 * state, along with the guards that keep the passes from feeding themselves.
 */
#include "preview/presentation/layout_passes.h"

#include "platform/ui/main_thread.h"
#include "preview/presentation/preview_views.h"
#include "preview/presentation/preview_web_view.h"

#include <algorithm>
#include <cmath>

namespace LTQLPreview {

using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::SplitView;
using platform::ui::View;

namespace {

// Width and height changes this small are not changes.
constexpr double kSizeTolerance = 0.5;

SidebarLayoutState &state() { return presentation().layout; }

// Reads the first pane without a check, so callers make sure there are two panes first. The limit
// of 159 leaves one point of slack below the 160 minimum: a pane 158 wide is lost, one 159.5 wide
// is not.
bool sidebarLost(SplitView &split) {
    const auto &panes = split.arrangedSubviews();
    return split.isSubviewCollapsed(*panes[0]) || panes[0]->frame().width() < kSidebarShownWidth;
}

}  // namespace

void runLayoutPasses() {
    const auto split = sharedSplitView();
    split->setNeedsLayout(true);
    split->layoutSubtreeIfNeeded();
    sharedRootView()->layoutSubtreeIfNeeded();
    applySidebarState();
    syncSplitLayout();
    if (state().sidebarInstalled) {
        if (state().sidebarCollapsedByUser) {
            repositionDivider();
        } else {
            checkSidebarWidth();
            refreshSidebar();
        }
    }
    scheduleLayout();
    if (state().forcedLayoutDepth > 0) {
        return;  // a forced layout's own relayout: the follow-ups are queued already
    }
    auto &queue = platform::ui::mainQueue();
    queue.async([] { forceRootLayout(); });
    queue.async_after(kLayoutRepeatShort, [] { forceRootLayout(); });
    queue.async_after(kLayoutRepeatLong, [] { forceRootLayout(); });
}

void scheduleLayout() {
    syncWebViewLayout();
    auto &queue = platform::ui::mainQueue();
    queue.async([] { syncWebViewLayout(); });
    auto &layout = state();
    if (layout.pendingLayout) {
        // Calls at 0, 20 and 40 ms leave a single delayed sync, at 90 ms; the immediate and
        // next-turn syncs are not merged.
        layout.pendingLayout->cancel();
    }
    layout.pendingLayout = queue.async_after(kLayoutRepeatShort, [] {
        // Emptied before the sync, so a schedule made during it stores a new item instead of
        // cancelling the one that is running.
        presentation().layout.pendingLayout.reset();
        syncWebViewLayout();
    });
}

void layoutRootView() {
    const auto root = sharedRootView();
    const Rect bounds = root->bounds();
    if (!(bounds.width() > 1 && bounds.height() > 1)) {
        return;
    }
    const auto split = sharedSplitView();
    const Rect frame = split->frame();
    if (std::fabs(frame.width() - bounds.width()) > kSizeTolerance ||
        std::fabs(frame.height() - bounds.height()) > kSizeTolerance || frame.x() != 0 ||
        frame.y() != 0) {
        split->setFrame(bounds);
    }
    // A window made narrower than the sidebar needs, or wide enough again,
    // loses or gets the sidebar here: nothing else runs on a resize.
    applySidebarState();
    state().lastSplitSize = {};
    repositionDivider();
    const auto webView = sharedWebView();
    const auto pane = sharedContentPane();
    if (webView->superview() == pane) {
        webView->setFrame(pane->bounds());
    }
    writeLayoutDebugRecord("rootLayout");
    scheduleLayout();
}

void checkSidebarWidth() {
    const auto split = sharedSplitView();
    if (state().sidebarInstalled && !state().sidebarCollapsedByUser &&
        split->arrangedSubviews().size() >= 2 && sidebarLost(*split)) {
        refreshSidebar();
    }
}

void syncSplitLayout() {
    auto &layout = state();
    const auto split = sharedSplitView();
    const Size size = split->bounds().size;
    if (!(size.width > 0 && size.height > 0)) {
        return;
    }
    // Only the width decides whether the sidebar has room, so a change of height alone skips this.
    if (std::fabs(size.width - layout.lastSplitSize.width) > kSizeTolerance) {
        applySidebarState();
    }
    const bool twoPanes = split->arrangedSubviews().size() >= 2;
    if (layout.sidebarCollapsedByUser && layout.sidebarInstalled && twoPanes) {
        repositionDivider();
        return;
    }
    const bool misfit = splitLeavesGap(size.width) || splitSubviewsMisplaced(size.width);
    // Tested before the size comparison, because the sidebar can be lost while the split keeps its
    // size.
    if (layout.sidebarInstalled && twoPanes && sidebarLost(*split)) {
        refreshSidebar();
        return;
    }
    const Size last = layout.lastSplitSize;
    // A split that goes from 800 by 600 to 800.3 by 600 with its panes in place stops here; a last
    // size of 0, 0 goes on.
    if (std::fabs(size.width - last.width) <= kSizeTolerance &&
        std::fabs(size.height - last.height) <= kSizeTolerance && !misfit &&
        !(last.width == 0 && last.height == 0)) {
        return;
    }
    // A sidebar from 159 up to just under 160 passes the lost test above and is caught here.
    if (layout.sidebarInstalled && twoPanes && !layout.sidebarCollapsedByUser &&
        (misfit || split->arrangedSubviews()[0]->frame().width() < kSidebarMinWidth)) {
        refreshSidebar();
        return;
    }
    repositionDivider();
}

void installLayoutPassOperations() {
    auto &operations = presentation().operations;
    operations.runLayoutPasses = runLayoutPasses;
    operations.syncSplitLayout = syncSplitLayout;
    operations.scheduleLayout = scheduleLayout;
    operations.layoutRootView = layoutRootView;
}

bool SidebarSplitDelegate::canCollapseSubview(SplitView &, View &view) {
    return &view == sidebarContainer().get();
}

bool SidebarSplitDelegate::shouldCollapseSubviewOnDoubleClick(SplitView &, View &view,
                                                              std::size_t) {
    return &view == sidebarContainer().get();
}

double SidebarSplitDelegate::constrainMinCoordinate(SplitView &, double proposed,
                                                    std::size_t divider) {
    return divider == 0 ? kSidebarMinWidth : proposed;
}

double SidebarSplitDelegate::constrainMaxCoordinate(SplitView &splitView, double proposed,
                                                    std::size_t divider) {
    if (divider != 0) {
        return proposed;
    }
    // The content pane keeps its minimum while the sidebar can have its own. With a limit of 200,
    // a proposed 300 becomes 200; with a limit of 120, it becomes 160, so the maximum does not
    // fall below the sidebar minimum on account of the split being narrow.
    const double limit = splitView.bounds().width() - kContentMinWidth;
    return limit >= kSidebarMinWidth ? std::min({proposed, kSidebarMaxWidth, limit})
                                     : std::min(proposed, kSidebarMinWidth);
}

bool SidebarSplitDelegate::resizeSubviewsWithOldSize(SplitView &splitView, Size) {
    layoutSplitSubviews(splitView);
    return true;
}

void SidebarSplitDelegate::splitViewDidResizeSubviews(SplitView &) { rememberSidebarWidth(); }

void rememberSidebarWidth() {
    auto &layout = state();
    const auto split = sharedSplitView();
    // Divider moves made by the code also resize the panes; without the last test they would be
    // remembered as the user's choice.
    if (!layout.sidebarInstalled || split->arrangedSubviews().size() < 2 ||
        layout.dividerMoveInProgress) {
        return;
    }
    const auto &sidebar = split->arrangedSubviews()[0];
    const double width = sidebar->frame().width();
    if (!split->isSubviewCollapsed(*sidebar) && width > 1) {
        // A width between 1 and 159 is neither a usable preference nor a collapse, so the stored
        // state stays as it was.
        if (width < kSidebarShownWidth) {
            return;
        }
        // Read before the flag is cleared: a sidebar dragged back out needs the divider placed
        // anew, while an ordinary drag only needs the sync.
        const bool wasCollapsed = layout.sidebarCollapsedByUser;
        layout.sidebarCollapsedByUser = false;
        if (width > kOversizedSidebarWidth) {
            clampOversizedSidebar();
            return;
        }
        layout.preferredSidebarWidth = std::clamp(width, kSidebarMinWidth, kSidebarMaxWidth);
        if (wasCollapsed) {
            repositionDivider();
        } else {
            syncSplitLayout();
        }
        return;
    }
    // Reached when the sidebar is collapsed or at most 1 wide. In a split of 320 or less the lack
    // of room may be the cause, so it is not recorded as the user's collapse and the sidebar can
    // return later.
    if (split->bounds().width() > kCollapsibleSplitWidth) {
        layout.sidebarCollapsedByUser = true;
        repositionDivider();
    }
}

}  // namespace LTQLPreview
