// The layout passes that keep the shared view tree fitted to the current
// host view: a full relayout with three forced follow-ups, the coalesced
// web-view sync, the root view's own pass, the checks that bring a lost
// sidebar back, and the split view's delegate answers (collapse rules,
// divider limits, the remembered sidebar width). Main thread only.
#pragma once

#include "platform/ui/split_view.h"
#include "preview/presentation/presentation_state.h"

#include <chrono>

namespace LTQLPreview {

// A sidebar narrower than this does not count as shown.
inline constexpr double kSidebarShownWidth = 159;
// The user may collapse the sidebar only in a split wider than this.
inline constexpr double kCollapsibleSplitWidth = 320;
inline constexpr auto kLayoutRepeatShort = std::chrono::milliseconds(50);
inline constexpr auto kLayoutRepeatLong = std::chrono::milliseconds(200);

// Lays out split and root, applies the sidebar rules, schedules a web-view
// sync, and forces the root layout again at once, after 0.05 s and after
// 0.2 s (not when called from one of those forced layouts).
void runLayoutPasses();
// Syncs the web view now and on the next turn, and once more 0.05 s after
// the last of a burst of calls.
void scheduleLayout();
void layoutRootView();
void checkSidebarWidth();
void syncSplitLayout();

// Puts runLayoutPasses, syncSplitLayout, scheduleLayout and layoutRootView
// in the presentation's controller operations.
void installLayoutPassOperations();

// The split view's delegate answers for the sidebar split.
class SidebarSplitDelegate : public platform::ui::SplitViewDelegate {
public:
    bool canCollapseSubview(platform::ui::SplitView &, platform::ui::View &view) override;
    bool shouldCollapseSubviewOnDoubleClick(platform::ui::SplitView &, platform::ui::View &view,
                                            std::size_t divider) override;
    double constrainMinCoordinate(platform::ui::SplitView &, double proposed,
                                  std::size_t divider) override;
    double constrainMaxCoordinate(platform::ui::SplitView &splitView, double proposed,
                                  std::size_t divider) override;
    bool resizeSubviewsWithOldSize(platform::ui::SplitView &splitView,
                                   platform::ui::Size oldSize) override;
    void splitViewDidResizeSubviews(platform::ui::SplitView &splitView) override;
};

// Remembers the width the user gave the sidebar, or that the user collapsed
// it, after the split view's panes were resized.
void rememberSidebarWidth();

}  // namespace LTQLPreview
