/*
 * Checks the layout of the window's tree: the root, a split view and in it the optional sidebar
 * and the content pane with the web view. The tests set the wished state in presentation().layout,
 * call applySidebarState or resize the window, and let settle run the layout before they compare
 * frames. The sidebar appears when it is wanted, not collapsed by the user and the split is at
 * least 500 wide; sidebarWidth() without arguments reads -1 when it is not there. The record of
 * widths written for debugging is covered too.
 */
#include "presentation_fixture.h"

#include "platform/files.h"
#include "platform/group_container.h"

#include <fstream>

#include "scoped_env.h"
#include "temp_folder.h"
#include <sstream>

using namespace LTQLPreview;
using platform::ui::Rect;
using platform::ui::Size;
using presentation_test::PresentationTest;

namespace {

TEST(SidebarWidthTest, FollowsTheSplitWidthWithinItsBounds) {
    struct Case {
        double split;
        std::optional<double> preferred;
        double width;
    };
    // The figures fit 35% of the split, held between 160 and 220 when no width is preferred: 1000
    // is capped at 220, 500 gives 175, 400 gives 140 and is raised to 160. The content's 200 come
    // first in either case, so 300 leaves 100 and 150 leaves nothing.
    const Case cases[] = {
        {1000, std::nullopt, 220}, {1000, 240, 240}, {1000, 260, 260}, {1000, 220, 220},
        {500, std::nullopt, 175},  {400, std::nullopt, 160}, {300, std::nullopt, 100},
        {300, 240, 100},           {150, std::nullopt, 0},    {150, 240, 0},
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(sidebarWidth(c.split, c.preferred), c.width)
            << c.split << " " << c.preferred.value_or(-1);
    }
}

TEST_F(PresentationTest, TheTreeFillsTheHostAndTheWebViewItsPane) {
    showIn({900, 700});
    EXPECT_EQ(sharedRootView()->frame(), Rect(0, 0, 900, 700));
    EXPECT_EQ(sharedSplitView()->frame(), Rect(0, 0, 900, 700));
    EXPECT_EQ(sharedContentPane()->frame(), Rect(0, 0, 900, 700));
    EXPECT_EQ(sharedWebView()->frame(), Rect(0, 0, 900, 700));
    // The buttons wait hidden at the pane's top trailing corner.
    for (const auto &button : {openInLumettaButton(), grantFolderButton()}) {
        EXPECT_TRUE(button->isHidden());
        EXPECT_DOUBLE_EQ(button->frame().minY(), 8);
        EXPECT_DOUBLE_EQ(button->frame().maxX(), 900 - 12);
    }
    EXPECT_EQ(sidebarWidth(), -1);
}

TEST_F(PresentationTest, TheSidebarNeedsRoom) {
    // The window's new size reaches the tree in its layout pass; then the
    // sidebar rules run.
    auto resizeTo = [this](Size size) {
        // The first settle brings the new width to the split before the rules read it, the second
        // lays out what they changed. A failed ASSERT leaves only this lambda, not the test.
        window->setContentSize(size);
        ASSERT_TRUE(settle());
        applySidebarState();
        ASSERT_TRUE(settle());
    };
    showIn({450, 600});
    presentation().layout.sidebarWanted = true;
    resizeTo({450, 600});
    EXPECT_FALSE(presentation().layout.sidebarInstalled);
    EXPECT_EQ(sidebarWidth(), -1);

    resizeTo({500, 600});
    EXPECT_TRUE(presentation().layout.sidebarInstalled);
    EXPECT_DOUBLE_EQ(sidebarWidth(), 175);
    // The sidebar's 175 and a divider of 1 put the pane at 176, with 500 - 176 = 324 left; the web
    // view's frame starts at 0 because it is relative to the pane.
    EXPECT_EQ(sharedContentPane()->frame(), Rect(176, 0, 324, 600));
    EXPECT_EQ(sharedWebView()->frame(), Rect(0, 0, 324, 600));

    resizeTo({499, 600});
    EXPECT_EQ(sidebarWidth(), -1);
    EXPECT_EQ(sharedContentPane()->frame(), Rect(0, 0, 499, 600));
}

// People resize the window: the sidebar rules follow in both directions with
// no other call than the window's own resize.
TEST_F(PresentationTest, TheSidebarFollowsTheWindowWidthBothWays) {
    showIn({900, 600});
    presentation().layout.sidebarWanted = true;
    applySidebarState();
    ASSERT_TRUE(settle());
    ASSERT_TRUE(presentation().layout.sidebarInstalled);
    // The order crosses 500 in both directions and includes the two sides of the limit, 499 and
    // 500.
    for (const double width : {450.0, 700.0, 499.0, 500.0, 320.0}) {
        window->setContentSize({width, 600});
        ASSERT_TRUE(settle());
        EXPECT_EQ(presentation().layout.sidebarInstalled, width >= 500) << width;
        EXPECT_EQ(sidebarWidth() > 0, width >= 500) << width;
        EXPECT_DOUBLE_EQ(sharedContentPane()->frame().maxX(), width) << width;
    }
}

TEST_F(PresentationTest, AWideWindowGivesTheDefaultOrThePreferredWidth) {
    showIn({1000, 700});
    presentation().layout.sidebarWanted = true;
    applySidebarState();
    ASSERT_TRUE(settle());
    EXPECT_DOUBLE_EQ(sidebarWidth(), 220);

    // A changed preference takes effect through refreshSidebar; the pane then starts after 240 and
    // the divider's 1.
    presentation().layout.preferredSidebarWidth = 240;
    refreshSidebar();
    ASSERT_TRUE(settle());
    EXPECT_DOUBLE_EQ(sidebarWidth(), 240);
    EXPECT_DOUBLE_EQ(sharedContentPane()->frame().minX(), 241);
}

TEST_F(PresentationTest, AShrinkingSplitKeepsTwoHundredPointsForTheContent) {
    showIn({1000, 700});
    presentation().layout.sidebarWanted = true;
    applySidebarState();
    ASSERT_TRUE(settle());
    // Mid-resize, before the sidebar is taken out.
    const auto split = sharedSplitView();
    // The split is laid out directly, without settle, so the window's own size and the sidebar
    // rules do not step in. 300 - 200 leaves the sidebar 100, and the divider's 1 comes out of the
    // content, which gets 199.
    split->setFrame(Rect(0, 0, 300, 700));
    layoutSplitSubviews(*split);
    EXPECT_DOUBLE_EQ(sidebarContainer()->frame().width(), 100);
    EXPECT_DOUBLE_EQ(sharedContentPane()->frame().width(), 199);
}

TEST_F(PresentationTest, AnOversizedSidebarComesBackToTheDefault) {
    showIn({1000, 700});
    presentation().layout.sidebarWanted = true;
    applySidebarState();
    ASSERT_TRUE(settle());
    sidebarContainer()->setFrameSize({300, 700});
    presentation().layout.preferredSidebarWidth = 260;
    // Corrects the stored preference as well as the frame, and at once: the width is right with no
    // settle in between.
    clampOversizedSidebar();
    EXPECT_EQ(presentation().layout.preferredSidebarWidth, 220);
    EXPECT_DOUBLE_EQ(sidebarWidth(), 220);
}

TEST_F(PresentationTest, AUsersCollapseHoldsUntilAPageWithASidebarComes) {
    showIn({1000, 700});
    auto &layout = presentation().layout;
    layout.sidebarWanted = true;
    applySidebarState();
    ASSERT_TRUE(settle());

    // The user drags the divider closed.
    sharedSplitView()->userDragDivider(0, 40);
    EXPECT_TRUE(layout.sidebarCollapsedByUser);
    // sidebarWanted is still true here, so repeated passes must respect the collapse flag and not
    // put the sidebar back.
    for (int pass = 0; pass < 3; ++pass) {
        runLayoutPasses();
        forceRootLayout();
        ASSERT_TRUE(settle());
        EXPECT_TRUE(layout.sidebarCollapsedByUser);
        EXPECT_FALSE(layout.sidebarInstalled);
        EXPECT_EQ(sharedContentPane()->frame(), Rect(0, 0, 1000, 700));
    }

    // Showing a page with a sidebar forgets the collapse.
    layout.sidebarWanted = true;
    // Clearing the flag is what counts here: while it stands, the wish alone does not bring the
    // sidebar back.
    layout.sidebarCollapsedByUser = false;
    applySidebarState();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(layout.sidebarInstalled);
    EXPECT_GE(sidebarWidth(), 160);
}

TEST_F(PresentationTest, OnlyPagesWithMoreThanOneEntryWantTheSidebar) {
    EXPECT_FALSE(sidebarWantedFor(0));
    EXPECT_FALSE(sidebarWantedFor(1));
    EXPECT_TRUE(sidebarWantedFor(2));
    // The preference outranks the count: with it off even five entries do not bring the sidebar.
    LTQLPreferences::sharedSuite().set("showTableOfContents", false);
    EXPECT_FALSE(sidebarWantedFor(5));
}

TEST_F(PresentationTest, APageWithOneHeadingRemovesTheSidebar) {
    showIn({1000, 700});
    presentation().layout.sidebarWanted = sidebarWantedFor(3);
    applySidebarState();
    ASSERT_TRUE(settle());
    EXPECT_DOUBLE_EQ(sidebarWidth(), 220);
    presentation().layout.sidebarWanted = sidebarWantedFor(1);
    applySidebarState();
    ASSERT_TRUE(settle());
    EXPECT_EQ(sidebarWidth(), -1);
    EXPECT_EQ(sharedContentPane()->frame(), Rect(0, 0, 1000, 700));
}

TEST_F(PresentationTest, SplitGeometryTests) {
    showIn({1000, 700});
    EXPECT_FALSE(splitLeavesGap(1000));
    // One pane of 1000 fills a split of 1000; measured against 1002 it falls 2 short.
    EXPECT_TRUE(splitLeavesGap(1002));
    EXPECT_FALSE(splitSubviewsMisplaced(1000));  // one pane only
    presentation().layout.sidebarWanted = true;
    applySidebarState();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(splitLeavesGap(1000));
    EXPECT_FALSE(splitSubviewsMisplaced(1000));
    // The sidebar and divider end at 221, so a pane from 230 to 930 leaves 9 between them and 70
    // at the right edge.
    sharedContentPane()->setFrame(Rect(230, 0, 700, 700));
    EXPECT_TRUE(splitLeavesGap(1000));
    EXPECT_TRUE(splitSubviewsMisplaced(1000));
}

TEST_F(PresentationTest, EveryLayoutSettlesForAnyWindowSize) {
    showIn({900, 700});
    presentation().layout.sidebarWanted = true;
    applySidebarState();
    ASSERT_TRUE(settle());
    // These are 39 widths with 3 heights each, on both sides of the 500 limit. For the web view
    // only sizes are compared, since the pane's origin moves when the sidebar is in.
    for (double width = 100; width <= 2000; width += 50) {
        for (const double height : {100.0, 700.0, 2000.0}) {
            window->setContentSize({width, height});
            ASSERT_TRUE(settle()) << width << " x " << height;
            EXPECT_EQ(sharedRootView()->frame(), Rect(0, 0, width, height)) << width;
            EXPECT_EQ(sharedWebView()->frame().size, sharedContentPane()->frame().size) << width;
            EXPECT_DOUBLE_EQ(sharedContentPane()->frame().maxX(), width) << width;
        }
    }
}

TEST_F(PresentationTest, TheLayoutStampLineNamesEveryWidth) {
    // A temporary folder of this test's own: tests running at the same time
    // write their layout stamps too.
    test_support::TempFolder temporary{"layout-stamp"};
    // Declared after the folder, so the variable is put back before the folder is removed.
    test_support::ScopedEnv privateTemporary{"TMPDIR", temporary.path().string()};
    // Nothing attached yet: host, window and controller read -1.
    auto savedController = controller;
    controller = nullptr;
    EXPECT_EQ(layoutStampLine("rootLayout"),
              "rootLayout root=0 split=0 side=0 pane=0 web=0 host=-1 win=-1 pref=-1\n");
    controller = savedController;

    showIn({900, 700});
    controller->preferredContentSize = {900, 700};
    writeLayoutDebugRecord("rootLayout");
    const std::string expected =
        "rootLayout root=900 split=900 side=0 pane=900 web=900 host=900 win=900 pref=900\n";
    EXPECT_EQ(layoutStampLine("rootLayout"), expected);
    const auto folder = platform::private_temp_folder();
    ASSERT_TRUE(folder);
    std::ifstream stamp(*folder / "ltql-layout-stamp.txt");
    std::stringstream content;
    content << stamp.rdbuf();
    // The whole file is compared, so a second line in it would fail the test.
    EXPECT_EQ(content.str(), expected);

    // The debug values wait in memory until the suite is synchronized.
    platform::SettingsSuite suite = LTQLPreferences::sharedSuite();
    EXPECT_EQ(suite.string("debug.layoutReason"), "rootLayout");
    EXPECT_EQ(suite.real("debug.rootWidth"), 900);
    EXPECT_GE(suite.integer("debug.layoutCount"), 1);
    // keys() lists what has been written, unlike the reads above, which also see the values in
    // memory.
    const auto keys = suite.keys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "debug.layoutReason"), 0);
    suite.synchronize();
    const auto written = suite.keys();
    EXPECT_EQ(std::count(written.begin(), written.end(), "debug.layoutReason"), 1);
}

}  // namespace
