// The preview window's view tree, built once per process and moved into
// whichever controller's host view is current: a root view holding a thin
// vertical split view whose panes are the optional table-of-contents
// sidebar and the content pane (the shared web view and two overlay
// buttons). Here are the views, the sidebar's width rules, when the sidebar
// goes in or out of the split view, and how the tree follows the window.
// Main thread only.
#pragma once

#include "preview/presentation/presentation_state.h"

#include <memory>
#include <optional>

namespace LTQLPreview {

inline constexpr double kSidebarMinWidth = 160;
inline constexpr double kSidebarMaxWidth = 260;
inline constexpr double kSidebarDefaultWidth = 220;
inline constexpr double kContentMinWidth = 200;
inline constexpr double kSidebarShareOfSplit = 0.35;
// The sidebar is only installed when the tree is at least this wide.
inline constexpr double kSidebarRoomWidth = 500;
// Sidebars found wider than this are brought back to the default width.
inline constexpr double kOversizedSidebarWidth = 261;

// A controller's own view. When it moves to a superview or a window it asks
// its owner, if still alive, to attach the shared views and lay out.
class PreviewHostView : public platform::ui::View {
public:
    using View::View;
    std::weak_ptr<platform::ui::ViewController> owner;

protected:
    void viewDidMoveToSuperview() override;
    void viewDidMoveToWindow() override;

private:
    void askOwnerToAttach();
};

// The shared root view; its layout runs the controller's root layout pass.
class PreviewRootView : public platform::ui::View {
protected:
    void layout() override;
};

// The pane of the web view; its layout fits the web view (layoutContentPane).
class PreviewContentPane : public platform::ui::View {
protected:
    void layout() override;
};

// The shared views, each made on first use.
std::shared_ptr<PreviewRootView> sharedRootView();
std::shared_ptr<platform::ui::SplitView> sharedSplitView();
std::shared_ptr<PreviewContentPane> sharedContentPane();
std::shared_ptr<platform::ui::Button> openInLumettaButton();
std::shared_ptr<platform::ui::Button> grantFolderButton();
// The container the table-of-contents sidebar is built into.
std::shared_ptr<platform::ui::View> sidebarContainer();

// The sidebar width for a split of width `splitWidth` with the preferred
// width, if any: 35 % of the split, kept to 160..260 (160..220 without a
// preferred width, and never over the preferred one), leaving the content
// at least 200 points.
double sidebarWidth(double splitWidth, std::optional<double> preferred);

void layoutSplitSubviews(platform::ui::SplitView &splitView);
void applySidebarSizing();
void positionSidebarDivider(double width);
void updateSidebarVisibility();
void setSidebarInstalled(bool installed);
void clampOversizedSidebar();
void refreshSplitLayout();
void forceRootLayout();
bool splitLeavesGap(double width);
bool splitSubviewsMisplaced(double width);
// Fits the controller's preferred size, the host view and the root view to
// the window's content (the window given, else the view's, else the root
// view's).
void fitPreviewToWindow(platform::ui::View &view, platform::ui::Window *window);
void installWindowResizeObserver();
void handleWindowDidResize(platform::ui::Window &window);
void layoutContentPane();

// Whether a page with `tocItemCount` contents entries (every level
// counted) shows the sidebar: only with more than one entry, and only when
// the setting is on.
bool sidebarWantedFor(std::size_t tocItemCount);

// The verbs the controller side uses for these operations.
inline void applySidebarState() { updateSidebarVisibility(); }
inline void refreshSidebar() { applySidebarSizing(); }
// Puts the divider back: the collapsed layout while the user keeps the
// sidebar collapsed, else the sidebar's target width.
void repositionDivider();

}  // namespace LTQLPreview
