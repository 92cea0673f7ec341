/*
 * Builds the one shared tree of preview views and keeps it sized to its window. The root holds a
 * split view, the split holds the content pane and at times a sidebar before it, and the pane
 * holds the web view with two buttons on top. Sizes flow from the window through
 * fitPreviewToWindow to the root, through layoutSplitSubviews to the panes, and through
 * layoutContentPane to the web view. Whether the sidebar is wanted, installed or collapsed, and
 * how wide it should be, is kept in presentation().layout, which nearly all the functions share.
 * Work on the controller's side is reached through operations that may be unset and are tested
 * before use.
 */
#include "preview/presentation/preview_views.h"

#include "platform/ui/main_thread.h"
#include "preview/ltql_preferences.h"
#include "preview/presentation/preview_web_view.h"
#include "preview/presentation/toc_sidebar.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace LTQLPreview {

using platform::ui::Button;
using platform::ui::Edge;
using platform::ui::Rect;
using platform::ui::Size;
using platform::ui::SplitView;
using platform::ui::View;
using platform::ui::Window;

namespace {

// How long after a pane layout the second web view sync runs.
constexpr auto kDelayedSync = std::chrono::milliseconds(50);
// Where the overlay buttons sit in the content pane.
constexpr double kButtonTopInset = 8;
// A positive distance; makeOverlayButton negates it, since the trailing edge is pinned inwards.
constexpr double kButtonTrailingInset = 12;

// Both buttons are pinned to the same corner and would overlap if shown together. They start
// hidden; the controller shows the grant button when a page needs it.
std::shared_ptr<Button> makeOverlayButton(const char *title, const char *action,
                                          const std::shared_ptr<View> &pane) {
    auto button = std::make_shared<Button>(title, action);
    button->bezelStyle = platform::ui::BezelStyle::Rounded;
    button->controlSize = platform::ui::ControlSize::Small;
    button->setHidden(true);
    // The pins below place the button, so constraints made from its autoresizing mask would
    // conflict with them.
    button->setTranslatesAutoresizingMask(false);
    // The button has to be in the pane before it is pinned to it.
    pane->addSubview(button);
    button->pin(Edge::Top, pane, Edge::Top, kButtonTopInset);
    button->pin(Edge::Trailing, pane, Edge::Trailing, -kButtonTrailingInset);
    return button;
}

// Builds the tree on the first call and returns the same views afterwards; a set root is the mark
// that it exists.
SharedViews &views() {
    SharedViews &shared = presentation().views;
    if (shared.root) {
        return shared;
    }
    auto root = std::make_shared<PreviewRootView>();
    root->wantsLayer = true;
    root->setTranslatesAutoresizingMask(false);

    auto split = std::make_shared<SplitView>();
    split->setVertical(true);
    split->setDividerStyle(SplitView::DividerStyle::Thin);
    split->setTranslatesAutoresizingMask(true);
    split->setAutoresizingMask(platform::ui::AutoresizeWidth | platform::ui::AutoresizeHeight);
    split->setFrame(root->bounds());
    root->addSubview(split);

    auto pane = std::make_shared<PreviewContentPane>();
    // The pane is alone in the split at first. The sidebar container is made below but stays
    // outside until setSidebarInstalled inserts it at index 0.
    split->addArrangedSubview(pane);

    auto container = std::make_shared<View>();
    container->wantsLayer = true;
    buildSidebarContent(container);

    // Stored before the web view and the buttons are made, so a call that comes back here
    // meanwhile finds the root and does not build a second tree.
    shared.root = root;
    shared.split = split;
    shared.pane = pane;
    shared.sidebarContainer = container;

    auto webView = sharedWebView();
    webView->setFrame(pane->bounds());
    // Added before the buttons, so that they lie above the page.
    pane->addSubview(webView);
    shared.openInButton = makeOverlayButton("Open in Lumetta", "openInLumettaClicked:", pane);
    shared.grantButton =
        makeOverlayButton("Show Local Images…", "grantImagesFolderClicked:", pane);
    return shared;
}

SidebarLayoutState &state() { return presentation().layout; }

// A difference equal to the tolerance still counts as the same: 100 and 101 with a tolerance of 1
// give false.
bool differsBy(double a, double b, double tolerance) { return std::fabs(a - b) > tolerance; }

}  // namespace

void PreviewHostView::viewDidMoveToSuperview() { askOwnerToAttach(); }

void PreviewHostView::viewDidMoveToWindow() { askOwnerToAttach(); }

// Runs for moves into and out of a superview or window; hostViewMoved sorts out the latter. A host
// without a living owner asks nothing.
void PreviewHostView::askOwnerToAttach() {
    if (owner.expired()) {
        return;
    }
    if (const auto op = presentation().operations.hostViewMoved) {
        op(*this);
    }
}

void PreviewRootView::layout() {
    View::layout();
    callLayoutRootView();
}

void PreviewContentPane::layout() {
    View::layout();
    layoutContentPane();
}

// The first call to any of these accessors builds the whole tree.
std::shared_ptr<PreviewRootView> sharedRootView() { return views().root; }
std::shared_ptr<SplitView> sharedSplitView() { return views().split; }
std::shared_ptr<PreviewContentPane> sharedContentPane() { return views().pane; }
std::shared_ptr<Button> openInLumettaButton() { return views().openInButton; }
std::shared_ptr<Button> grantFolderButton() { return views().grantButton; }
std::shared_ptr<View> sidebarContainer() { return views().sidebarContainer; }

// Without a preference the target is the sidebar's share of the split, held between the minimum
// and the default width. With one it is the smaller of share and preference, held between the
// minimum and the maximum.
double sidebarWidth(double splitWidth, std::optional<double> preferred) {
    const double share = kSidebarShareOfSplit * splitWidth;
    const double target = preferred
                              ? std::clamp(std::min(share, *preferred), kSidebarMinWidth,
                                           kSidebarMaxWidth)
                              : std::clamp(share, kSidebarMinWidth, kSidebarDefaultWidth);
    // The content's minimum width wins over the sidebar's, so in a narrow split the result can
    // fall below kSidebarMinWidth, down to 0.
    return std::min(target, std::max(splitWidth - kContentMinWidth, 0.0));
}

bool sidebarWantedFor(std::size_t tocItemCount) {
    // One entry gives nothing to choose from: counts of 0 and 1 give false, and 2 gives true if
    // the preference is on.
    return LTQLPreferences::showTableOfContentsValue() && tocItemCount > 1;
}

// Sets the pane frames by hand from the layout state, so callers store a new preferred width or
// collapse flag before they call it.
void layoutSplitSubviews(SplitView &splitView) {
    platform::ui::assertMainThread();
    const Rect bounds = splitView.bounds();
    const double width = bounds.width();
    const double height = bounds.height();
    // Written as a negation so that a size that is not a number is turned away too.
    if (!(width > 0 && height > 0)) {
        return;
    }
    state().lastSplitSize = bounds.size;
    const auto panes = splitView.arrangedSubviews();
    if (panes.size() == 1) {
        panes[0]->setFrame(Rect(0, 0, width, height));
        return;
    }
    // Two panes without the installed flag are a passing state, left to the split view's own
    // layout.
    if (panes.empty() || !state().sidebarInstalled) {
        splitView.adjustSubviews();
        return;
    }
    const auto &sidebar = panes[0];
    const auto &content = panes[1];
    // A collapsed sidebar gets width 0 and the content takes the full width, with nothing set
    // aside for the divider.
    if (state().sidebarCollapsedByUser || splitView.isSubviewCollapsed(*sidebar)) {
        sidebar->setFrame(Rect(0, 0, 0, height));
        content->setFrame(Rect(0, 0, width, height));
        return;
    }
    const double divider = splitView.dividerThickness();
    const double w = sidebarWidth(width, state().preferredSidebarWidth);
    sidebar->setFrame(Rect(0, 0, w, height));
    // In a split 1000 wide with a divider of 1 and w at 240, the content starts at 241 and is 759
    // wide. The lower bound of 0 matters when the divider no longer fits.
    content->setFrame(Rect(w + divider, 0, std::max(width - w - divider, 0.0), height));
}

// Settles the sidebar's width, stores it as the new preference and moves the divider there.
// Without an installed, open sidebar it does nothing.
void applySidebarSizing() {
    auto &layout = state();
    const auto split = sharedSplitView();
    if (!layout.sidebarInstalled || layout.sidebarCollapsedByUser ||
        split->arrangedSubviews().size() < 2) {
        return;
    }
    const double preferred = std::clamp(layout.preferredSidebarWidth.value_or(kSidebarDefaultWidth),
                                        kSidebarMinWidth, kSidebarMaxWidth);
    const double width = split->bounds().width();
    const double target = width > 0 ? sidebarWidth(width, preferred) : preferred;
    // A target of 0 means that the split had no room. The default is stored in its place, so the
    // sidebar can come back at a normal width.
    layout.preferredSidebarWidth =
        target == 0 ? kSidebarDefaultWidth : std::clamp(target, kSidebarMinWidth, kSidebarMaxWidth);
    // The pane with the lower priority gives way first, so a resize goes to the content and the
    // sidebar keeps its width.
    split->setHoldingPriority(270, 0);
    split->setHoldingPriority(1, 1);
    positionSidebarDivider(target);
    // Set once more on a later turn of the main queue, after the layout now running. The call
    // tests the state again, so it does nothing if the sidebar has been removed or collapsed by
    // then.
    platform::ui::mainQueue().async([target] { positionSidebarDivider(target); });
}

void positionSidebarDivider(double width) {
    auto &layout = state();
    const auto split = sharedSplitView();
    if (!layout.sidebarInstalled || layout.sidebarCollapsedByUser ||
        split->arrangedSubviews().size() < 2 || !(split->bounds().width() > 0)) {
        return;
    }
    // Stays raised over the divider move and the layout that follows; nothing between here and the
    // reset returns early.
    layout.dividerMoveInProgress = true;
    split->setPosition(width, 0);
    // The final frames come from the stored preferred width and not from the argument, which is
    // why applySidebarSizing stores the preference first.
    layoutSplitSubviews(*split);
    const auto pane = sharedContentPane();
    // The pane is laid out at once, so the web view gets its new size in the same turn.
    pane->setNeedsLayout(true);
    pane->layoutSubtreeIfNeeded();
    layout.dividerMoveInProgress = false;
}

void repositionDivider() {
    const auto split = sharedSplitView();
    if (state().sidebarCollapsedByUser) {
        // positionSidebarDivider returns at once for a collapsed sidebar, so the collapsed frames
        // are set directly.
        layoutSplitSubviews(*split);
    } else {
        positionSidebarDivider(sidebarWidth(split->bounds().width(), state().preferredSidebarWidth));
    }
}

void updateSidebarVisibility() {
    auto &layout = state();
    // The wider of the two is taken, as one of them may not have its new size yet.
    const double widest =
        std::max(sharedSplitView()->bounds().width(), sharedRootView()->bounds().width());
    // A width of 1 or less means that the views have no real size yet; it counts as room, so the
    // sidebar is not removed before the first layout.
    const bool room = widest >= kSidebarRoomWidth || widest <= 1;
    if (layout.sidebarWanted && !layout.sidebarCollapsedByUser) {
        if (room != layout.sidebarInstalled) {
            setSidebarInstalled(room);
        }
        if (room && layout.sidebarInstalled) {
            applySidebarSizing();
        }
    } else if (layout.sidebarInstalled) {
        // Reached when the page wants no sidebar and also when the user has collapsed it.
        setSidebarInstalled(false);
    }
}

void setSidebarInstalled(bool installed) {
    auto &layout = state();
    const auto split = sharedSplitView();
    const auto container = sidebarContainer();
    if (installed) {
        // Keeps a container that is already in the split from being inserted twice.
        if (!container->superview()) {
            split->insertArrangedSubview(container, 0);
        }
        // Set before applySidebarSizing, which returns at once without it.
        layout.sidebarInstalled = true;
        // The old size belongs to the former set of panes; layoutSplitSubviews records a new one.
        layout.lastSplitSize = {};
        applySidebarSizing();
        callRunLayoutPasses();
        return;
    }
    // Cleared even if the container is not in the split, so that flag and tree agree afterwards.
    layout.sidebarInstalled = false;
    if (!container->superview()) {
        return;
    }
    layout.lastSplitSize = {};
    split->removeArrangedSubview(container);
    layoutSplitSubviews(*split);
}

void clampOversizedSidebar() {
    auto &layout = state();
    // The layout below may lead back here, and the progress flag ends that second call.
    if (layout.sidebarResetInProgress || layout.sidebarCollapsedByUser || !layout.sidebarInstalled) {
        return;
    }
    if (sidebarContainer()->frame().width() > kOversizedSidebarWidth) {
        layout.sidebarResetInProgress = true;
        // Stored first, because layoutSplitSubviews takes the width from it.
        layout.preferredSidebarWidth = kSidebarDefaultWidth;
        layoutSplitSubviews(*sharedSplitView());
        layout.sidebarResetInProgress = false;
    }
}

void refreshSplitLayout() {
    layoutSplitSubviews(*sharedSplitView());
    clampOversizedSidebar();
    callScheduleLayout();
}

void forceRootLayout() {
    auto &layout = state();
    // A count and not a flag, so that a nested call leaves the outer one marked: 1, 2, then 1
    // again.
    ++layout.forcedLayoutDepth;
    const auto split = sharedSplitView();
    // layoutSubtreeIfNeeded passes over views that are not marked. Split and root are laid out
    // before updateSidebarVisibility because it measures their widths.
    split->setNeedsLayout(true);
    split->layoutSubtreeIfNeeded();
    sharedRootView()->layoutSubtreeIfNeeded();
    updateSidebarVisibility();
    callSyncSplitLayout();
    // Read after updateSidebarVisibility, which may just have installed or removed the sidebar.
    if (layout.sidebarInstalled) {
        if (layout.sidebarCollapsedByUser) {
            layoutSplitSubviews(*split);
        } else {
            callRunLayoutPasses();
            applySidebarSizing();
        }
    }
    callScheduleLayout();
    --state().forcedLayoutDepth;
}

bool splitLeavesGap(double width) {
    const auto split = sharedSplitView();
    const auto &panes = split->arrangedSubviews();
    if (panes.empty()) {
        return false;
    }
    if (panes.size() == 1) {
        return differsBy(panes[0]->frame().width(), width, 1);
    }
    // With a width of 1000, panes of 240 and 750 and a divider of 1 add up to 991, which is below
    // 999 and so a gap. Panes that add up to too much are not reported here.
    return panes[0]->frame().width() + split->dividerThickness() + panes[1]->frame().width() <
           width - 1;
}

bool splitSubviewsMisplaced(double width) {
    const auto split = sharedSplitView();
    const auto &panes = split->arrangedSubviews();
    if (panes.size() < 2) {
        return false;
    }
    const Rect sidebar = panes[0]->frame();
    const Rect content = panes[1]->frame();
    // Compares edges and not the sum, so it also finds overlaps: with a sidebar ending at 240 and
    // a divider of 1, content running from 200 to 1000 is misplaced because it should start at
    // 241.
    return differsBy(content.minX(), sidebar.maxX() + split->dividerThickness(), 1) ||
           differsBy(content.maxX(), width, 1);
}

void fitPreviewToWindow(View &view, Window *window) {
    // Keeps a window that was looked up here alive while the plain pointer is in use; a window
    // passed in is kept by the caller.
    std::shared_ptr<Window> held;
    if (!window) {
        held = view.window();
        if (!held) {
            held = sharedRootView()->window();
        }
        window = held.get();
    }
    if (!window) {
        return;
    }
    Size size = window->contentLayoutRect().size;
    // A layout rect without a usable size gives way to the content view's bounds; if those are no
    // larger than 2 either, no frame is touched.
    if (size.width < 2 || size.height < 2) {
        const auto content = window->contentView();
        if (!content) {
            return;
        }
        size = content->bounds().size;
    }
    if (!(size.width > 2 && size.height > 2)) {
        return;
    }
    const RegistrySnapshot registry = readRegistry();
    if (registry.controller) {
        const bool isControllersView =
            registry.controller->isViewLoaded() && registry.controller->view().get() == &view;
        // The preferred size is written just when the view belongs to the current controller, so
        // fitting another view leaves it alone.
        if (isControllersView || registry.hostView.get() == &view) {
            Size &preferred = registry.controller->preferredContentSize;
            if (differsBy(preferred.width, size.width, 1) ||
                differsBy(preferred.height, size.height, 1)) {
                preferred = size;
            }
        }
    }
    const auto superview = view.superview();
    if (!superview) {
        return;
    }
    const Rect superBounds = superview->bounds();
    if (!(superBounds.width() > 2 && superBounds.height() > 2)) {
        return;
    }
    // Small differences are left alone, since each new frame can set off another layout.
    if (platform::ui::differsBy(view.frame(), superBounds, 1)) {
        view.setFrame(superBounds);
    }
    const auto root = sharedRootView();
    const Rect rootFrame = root->frame();
    // Read after the view's own frame has been corrected, so the root follows the new size.
    const Rect viewBounds = view.bounds();
    if (differsBy(rootFrame.width(), viewBounds.width(), 1) ||
        differsBy(rootFrame.height(), viewBounds.height(), 1) || rootFrame.x() != 0 ||
        rootFrame.y() != 0) {
        root->setFrame(viewBounds);
    }
}

void installWindowResizeObserver() {
    auto &layout = state();
    if (layout.resizeObserverInstalled) {
        return;
    }
    layout.resizeObserverInstalled = true;
    // The observer is not tied to one window; handleWindowDidResize decides which windows matter.
    layout.resizeObservation = Window::observeDidResize(handleWindowDidResize);
}

void handleWindowDidResize(Window &window) {
    const RegistrySnapshot registry = readRegistry();
    // Ignores a window that is neither the last shown one nor the one holding the shared root.
    // With no last shown window on record, any window passes.
    if (registry.lastShownWindow && registry.lastShownWindow.get() != &window &&
        sharedRootView()->window().get() != &window) {
        return;
    }
    const auto hostView = std::dynamic_pointer_cast<PreviewHostView>(registry.hostView);
    const auto attach = presentation().operations.attachSharedRootView;
    if (registry.controller) {
        if (registry.controller->isViewLoaded()) {
            fitPreviewToWindow(*registry.controller->view(), &window);
        }
        if (hostView && attach) {
            attach(hostView);
        }
    } else if (hostView) {
        fitPreviewToWindow(*hostView, &window);
        if (attach) {
            attach(hostView);
        }
    }
    callLayoutRootView();
}

void layoutContentPane() {
    const auto pane = sharedContentPane();
    const Rect bounds = pane->bounds();
    // While the pane has no real size the web view keeps its frame and is not squeezed to nothing.
    if (bounds.width() > 1 && bounds.height() > 1) {
        sharedWebView()->setFrame(bounds);
    }
    auto &queue = platform::ui::mainQueue();
    // Synced on a later turn of the queue and again after the delay, so that sizes which settle
    // late are picked up too.
    queue.async([] { syncWebViewLayout(); });
    auto &layout = state();
    // Leaves one delayed sync for a run of layouts: with layouts at 0, 20 and 40 ms, it runs at
    // about 90 ms.
    if (layout.pendingLayout) {
        layout.pendingLayout->cancel();
    }
    layout.pendingLayout = queue.async_after(kDelayedSync, [] {
        // Forgotten before the sync, so a later layout does not cancel a task that has already
        // run.
        presentation().layout.pendingLayout.reset();
        syncWebViewLayout();
    });
}

}  // namespace LTQLPreview
