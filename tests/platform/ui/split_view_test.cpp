/*
 * Drives a split view with two side-by-side panes through its public calls and checks the frames,
 * collapse state and delegate calls that result. The fixture gives each test the same start: a
 * 1000 by 600 split, a 200-point sidebar, a one-point divider and content in the remaining 799
 * points. The delegate bounds the sidebar and counts callbacks, and its flags let a test forbid
 * collapsing or take over resizing. Tests then move the divider, resize the split or change its
 * panes, and read the frames back.
 */
#include "platform/ui/split_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "ui_test_queue.h"

using namespace platform::ui;

namespace {

// A delegate with the limits of a sidebar: 160 to 260 points, collapsible.
class SidebarDelegate : public SplitViewDelegate {
public:
    bool collapsible = true;
    bool ownsResize = false;
    int resizeCalls = 0;
    int didResize = 0;
    View *sidebar = nullptr;

    bool canCollapseSubview(SplitView &, View &view) override {
        return collapsible && &view == sidebar;
    }
    bool shouldCollapseSubviewOnDoubleClick(SplitView &, View &view, std::size_t) override {
        return collapsible && &view == sidebar;
    }
    double constrainMinCoordinate(SplitView &, double proposed, std::size_t divider) override {
        // The proposed minimum is ignored for divider 0, so the sidebar's lower limit is 160
        // whatever the split view suggests.
        return divider == 0 ? 160 : proposed;
    }
    double constrainMaxCoordinate(SplitView &, double proposed, std::size_t divider) override {
        // This can lower the proposed maximum but not raise it, so a tighter limit from the split
        // view still holds.
        return divider == 0 ? std::min(proposed, 260.0) : proposed;
    }
    bool resizeSubviewsWithOldSize(SplitView &split, Size) override {
        ++resizeCalls;
        if (ownsResize) {
            // Places the sidebar alone and leaves the content pane as it was, which lets a test
            // see that no default adjustment follows. The height comes from the split's bounds,
            // which must already have the new size when this runs.
            split.arrangedSubviews()[0]->setFrame(Rect(0, 0, 100, split.bounds().height()));
        }
        return ownsResize;
    }
    void splitViewDidResizeSubviews(SplitView &) override { ++didResize; }
};

class SplitViewTest : public ::testing::Test {
protected:
    // The frame is set before the delegate is attached, so that resize is not in resizeCalls.
    // setPosition does notify the delegate, hence the reset of didResize at the end; the tests
    // expect exact counts from here.
    void SetUp() override {
        split->setDividerStyle(SplitView::DividerStyle::Thin);
        split->setFrame(Rect(0, 0, 1000, 600));
        sidebar->setFrameSize({200, 600});
        split->addArrangedSubview(sidebar);
        split->addArrangedSubview(content);
        delegate->sidebar = sidebar.get();
        split->setDelegate(delegate);
        split->setPosition(200, 0);
        delegate->didResize = 0;
    }

    // Declared first and so destroyed last, after the views and the delegate.
    ui_test::ScopedMainQueue main;
    std::shared_ptr<SplitView> split = std::make_shared<SplitView>();
    std::shared_ptr<View> sidebar = std::make_shared<View>();
    std::shared_ptr<View> content = std::make_shared<View>();
    std::shared_ptr<SidebarDelegate> delegate = std::make_shared<SidebarDelegate>();
};

TEST_F(SplitViewTest, SetPositionPlacesBothPanesAroundTheDivider) {
    EXPECT_EQ(sidebar->frame(), Rect(0, 0, 200, 600));
    // The content starts one divider past the sidebar: 200 + 1 = 201, and 1000 - 201 leaves 799.
    EXPECT_EQ(content->frame(), Rect(201, 0, 799, 600));
    split->setPosition(240, 0);
    EXPECT_EQ(sidebar->frame(), Rect(0, 0, 240, 600));
    EXPECT_EQ(content->frame(), Rect(241, 0, 759, 600));
    EXPECT_EQ(delegate->didResize, 1);
}

TEST_F(SplitViewTest, DragsAreBoundedByTheDelegate) {
    struct Case {
        double proposed;
        double sidebarWidth;
    };
    // 80 is exactly half of the 160 minimum and still clamps to 160 instead of collapsing; 500
    // stops at 260.
    for (const Case c : {Case{100, 160}, Case{80, 160}, Case{200, 200}, Case{500, 260}}) {
        split->userDragDivider(0, c.proposed);
        EXPECT_EQ(sidebar->frame().width(), c.sidebarWidth) << c.proposed;
        EXPECT_FALSE(split->isSubviewCollapsed(*sidebar)) << c.proposed;
        EXPECT_DOUBLE_EQ(content->frame().maxX(), 1000) << c.proposed;
    }
}

TEST_F(SplitViewTest, ADragBelowHalfTheMinimumCollapsesWhereAllowed) {
    // One point under half of 160, the first whole value that collapses.
    split->userDragDivider(0, 79);
    EXPECT_TRUE(split->isSubviewCollapsed(*sidebar));
    EXPECT_TRUE(sidebar->isHidden());
    EXPECT_EQ(sidebar->frame().width(), 0);
    // The divider keeps its point beside a collapsed pane, so the content gets 999 and not 1000.
    EXPECT_EQ(content->frame(), Rect(1, 0, 999, 600));
    EXPECT_EQ(delegate->didResize, 1);

    // Dragging it open again brings it back within the limits.
    split->userDragDivider(0, 120);
    EXPECT_FALSE(split->isSubviewCollapsed(*sidebar));
    EXPECT_FALSE(sidebar->isHidden());
    EXPECT_EQ(sidebar->frame().width(), 160);

    // With collapsing refused, a drag to 10 is bounded like any other and ends at 160.
    delegate->collapsible = false;
    split->userDragDivider(0, 10);
    EXPECT_FALSE(split->isSubviewCollapsed(*sidebar));
    EXPECT_EQ(sidebar->frame().width(), 160);
}

TEST_F(SplitViewTest, ADoubleClickCollapsesAndRestores) {
    split->userDoubleClickDivider(0);
    EXPECT_TRUE(split->isSubviewCollapsed(*sidebar));
    split->userDoubleClickDivider(0);
    EXPECT_FALSE(split->isSubviewCollapsed(*sidebar));
    // The width from before the collapse comes back, not one of the limits.
    EXPECT_EQ(sidebar->frame().width(), 200);
}

TEST_F(SplitViewTest, TheLowerHoldingPriorityTakesASizeChange) {
    // The content has the lower priority, so it takes the whole 200 points of growth: 799 + 200 =
    // 999.
    split->setHoldingPriority(270, 0);
    split->setHoldingPriority(1, 1);
    split->setFrameSize({1200, 600});
    EXPECT_EQ(sidebar->frame().width(), 200);
    EXPECT_EQ(content->frame(), Rect(201, 0, 999, 600));
    EXPECT_EQ(delegate->resizeCalls, 1);
    EXPECT_EQ(delegate->didResize, 1);

    // With the priorities swapped, the loss of 100 points falls on the sidebar: 200 - 100 = 100.
    split->setHoldingPriority(1, 0);
    split->setHoldingPriority(270, 1);
    split->setFrameSize({1100, 600});
    EXPECT_EQ(sidebar->frame().width(), 100);
    EXPECT_EQ(content->frame().width(), 999);

    // A pane cannot shrink below nothing: the other one gives the rest.
    split->setFrameSize({500, 600});
    // The split loses 600 points. The sidebar can give its 100, so the content gives the other
    // 500: 999 - 500 = 499.
    EXPECT_EQ(sidebar->frame().width(), 0);
    EXPECT_EQ(content->frame().width(), 499);
}

TEST_F(SplitViewTest, ADelegateResizeHookReplacesTheDefaultAdjustment) {
    delegate->ownsResize = true;
    split->setFrameSize({1200, 500});
    EXPECT_EQ(delegate->resizeCalls, 1);
    EXPECT_EQ(sidebar->frame(), Rect(0, 0, 100, 500));
    EXPECT_EQ(content->frame(), Rect(201, 0, 799, 600));  // untouched
    EXPECT_EQ(delegate->didResize, 1);
}

TEST_F(SplitViewTest, AdjustSubviewsFillsKeepingProportions) {
    // Widths of 200 and 100 with a gap between them share the 999 points beside the divider 2 to
    // 1, giving 666 and 333.
    content->setFrame(Rect(300, 0, 100, 600));
    split->adjustSubviews();
    EXPECT_NEAR(sidebar->frame().width(), 999.0 * 2 / 3, 1e-9);
    EXPECT_NEAR(content->frame().maxX(), 1000, 1e-9);
}

TEST_F(SplitViewTest, PanesComeAndGo) {
    split->removeArrangedSubview(sidebar);
    EXPECT_EQ(split->arrangedSubviews().size(), 1u);
    // With one pane left there is no divider, so the content fills all 1000 points.
    EXPECT_EQ(content->frame(), Rect(0, 0, 1000, 600));
    sidebar->setFrameSize({220, 600});
    split->insertArrangedSubview(sidebar, 0);
    EXPECT_EQ(split->arrangedSubviews().front(), sidebar);
    // Checks that the panes and the divider fill the split, not how the two share the width.
    EXPECT_DOUBLE_EQ(sidebar->frame().width() + content->frame().width() + 1, 1000);
}

}  // namespace
