/*
 * Checks the heading sidebar from its data to its frames on screen. A small tree of headings goes
 * in through showTOCRoots or straight into the shared bridge; the outline view asks the bridge for
 * counts, children and cells, and a click comes back out as a scroll script that the headless web
 * engine records. Outline, bridge, scroll view and web view are shared objects reached through
 * functions, so a test sets the state it needs before it looks.
 */
#include "presentation_fixture.h"

#include "preview/presentation/toc_sidebar.h"

using namespace LTQLPreview;
using platform::ui::HeadlessWebEngine;
using platform::ui::OutlineItem;
using presentation_test::PresentationTest;
using presentation_test::StubController;

namespace {

// Holds a tree of three levels: Alpha has Beta and Gamma, Gamma has Delta, and Epsilon is the
// second root. The row numbers in the tests rely on this order.
class TOCSidebarTest : public PresentationTest {
protected:
    void SetUp() override {
        PresentationTest::SetUp();
        auto b = std::make_shared<LTQLTOCNode>("Beta", "beta", 2);
        auto d = std::make_shared<LTQLTOCNode>("Delta", "delta", 3);
        auto c = std::make_shared<LTQLTOCNode>("Gamma", "gamma", 2);
        c->children.push_back(d);
        a->children = {b, c};
        roots = {a, e};
    }
    void TearDown() override {
        // The version override would outlive the test, so it is cleared here, where it also
        // happens after a failed assertion.
        platform::ui::setOSMajorVersionForTesting(std::nullopt);
        PresentationTest::TearDown();
    }
    std::vector<std::string> scripts() {
        return dynamic_cast<HeadlessWebEngine &>(sharedWebView()->engine()).scripts();
    }
    long count(const std::string &script) {
        const auto all = scripts();
        return std::count(all.begin(), all.end(), script);
    }

    LTQLTOCNode::Ptr a = std::make_shared<LTQLTOCNode>("Alpha", "alpha", 1);
    LTQLTOCNode::Ptr e = std::make_shared<LTQLTOCNode>("Epsilon", "epsilon", 1);
    std::vector<LTQLTOCNode::Ptr> roots;
};

TEST_F(TOCSidebarTest, TheBridgeAnswersForNodesAndForeignItems) {
    auto &bridge = *sharedTOCBridge();
    auto &outline = *sharedTOCOutline();
    bridge.roots = roots;
    // An item that wraps an int is not a heading: it is counted like the empty item, giving the
    // two roots, but it has no view and cannot expand.
    const OutlineItem foreign = OutlineItem::of(std::make_shared<int>(7));

    EXPECT_EQ(bridge.numberOfChildren(outline, OutlineItem()), 2u);
    EXPECT_EQ(bridge.numberOfChildren(outline, OutlineItem::of(a)), 2u);
    EXPECT_EQ(bridge.numberOfChildren(outline, foreign), 2u);
    EXPECT_EQ(bridge.child(outline, 1, OutlineItem()), OutlineItem::of(e));
    EXPECT_EQ(bridge.child(outline, 1, OutlineItem::of(a)).as<LTQLTOCNode>()->title, "Gamma");
    EXPECT_TRUE(bridge.isItemExpandable(outline, OutlineItem::of(a)));
    EXPECT_FALSE(bridge.isItemExpandable(outline, OutlineItem::of(e)));
    EXPECT_FALSE(bridge.isItemExpandable(outline, foreign));
    EXPECT_EQ(bridge.viewFor(outline, nullptr, foreign), nullptr);

    auto cell = std::dynamic_pointer_cast<platform::ui::TableCellView>(
        bridge.viewFor(outline, nullptr, OutlineItem::of(a)));
    ASSERT_TRUE(cell && cell->textField);
    EXPECT_EQ(cell->identifier, "TOCCell");
    EXPECT_EQ(cell->textField->stringValue(), "Alpha");
    EXPECT_EQ(cell->textField->toolTip, "Alpha");
    EXPECT_EQ(cell->textField->lineBreakMode, platform::ui::LineBreakMode::TruncateTail);
}

TEST_F(TOCSidebarTest, APageShowsEveryHeadingExpandedAndCellsAreReused) {
    showTOCRoots(roots);
    auto &outline = *sharedTOCOutline();
    std::vector<std::pair<std::string, int>> rows;
    for (int row = 0; row < outline.numberOfRows(); ++row) {
        rows.emplace_back(outline.itemAtRow(row).as<LTQLTOCNode>()->title, outline.levelForRow(row));
    }
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>>{
                        {"Alpha", 0}, {"Beta", 1}, {"Gamma", 1}, {"Delta", 2}, {"Epsilon", 0}}));
    // Row 3 is Delta at level 2: 3 rows of 22 put it at y 66, and 2 indents of 12 at x 24.
    EXPECT_DOUBLE_EQ(outline.frameOfRow(3).y(), 3 * 22);
    EXPECT_DOUBLE_EQ(outline.frameOfRow(3).x(), 2 * 12);
    // Keeping this pointer keeps the cell alive, so the equality below cannot come from a new cell
    // at a reused address.
    const auto firstCell = outline.viewAtRow(0);
    showTOCRoots({e});
    EXPECT_EQ(outline.viewAtRow(0), firstCell);  // the pooled cell, now showing Epsilon
    EXPECT_EQ(std::dynamic_pointer_cast<platform::ui::TableCellView>(firstCell)
                  ->textField->stringValue(),
              "Epsilon");
}

// A long outline: the cells go to the rows that show, recycled as the
// sidebar scrolls, each with its heading as text and tip.
TEST_F(TOCSidebarTest, ScrolledRowsShowTheirHeadingsInRecycledCells) {
    std::vector<LTQLTOCNode::Ptr> headings;
    for (int i = 0; i < 500; ++i) {
        headings.push_back(std::make_shared<LTQLTOCNode>("Heading " + std::to_string(i),
                                                         "h" + std::to_string(i), 2));
    }
    showTOCRoots(headings);
    const auto scrollView = sharedTOCScrollView();
    auto &outline = *sharedTOCOutline();
    scrollView->setFrame(platform::ui::Rect(0, 0, 200, 10 * kTOCRowHeight));
    scrollView->layoutSubtreeIfNeeded();
    EXPECT_EQ(outline.subviews().size(), 15u);  // ten rows and half a screen below

    scrollView->scrollToY(400 * kTOCRowHeight);
    scrollView->layoutSubtreeIfNeeded();
    // Scrolled to row 400 there are neighbours on both sides: 5 rows above, the 10 that show and 5
    // below, rows 395 to 414. The loop then reads the first, a middle and the last of them.
    EXPECT_EQ(outline.subviews().size(), 20u);
    for (const int row : {395, 405, 414}) {
        const auto cell =
            std::dynamic_pointer_cast<platform::ui::TableCellView>(outline.rows()[row].view);
        ASSERT_TRUE(cell && cell->textField) << "row " << row;
        EXPECT_EQ(cell->textField->stringValue(), "Heading " + std::to_string(row));
        EXPECT_EQ(cell->textField->toolTip, "Heading " + std::to_string(row));
    }
    EXPECT_EQ(outline.rows()[0].view, nullptr);
}

TEST_F(TOCSidebarTest, ChoosingAHeadingScrollsEvenWhenItIsSelected) {
    showTOCRoots(roots);
    auto owner = std::make_shared<StubController>();
    sharedTOCBridge()->owner = owner;
    auto &outline = *sharedTOCOutline();
    const std::string scrollToGamma = *scrollToAnchorScript("gamma");

    outline.clickRow(2);  // selects (one scroll) and runs the action (another)
    EXPECT_EQ(count(scrollToGamma), 2);
    outline.clickRow(2);  // already selected: the action alone scrolls again
    EXPECT_EQ(count(scrollToGamma), 3);

    const auto before = scripts().size();
    // Five rows end at 5 * 22 = 110, so a click at y 220 hits none: the clicked row is -1 and no
    // script runs.
    outline.clickRowAt(10 * 22);  // below the last row
    EXPECT_EQ(outline.clickedRow(), -1);
    EXPECT_EQ(scripts().size(), before);

    // This drops the test's own reference. The check below holds only while the bridge does not
    // keep its owner alive and scrolls for a living owner only.
    owner.reset();  // the controller went away
    outline.clickRow(0);
    EXPECT_EQ(scripts().size(), before);
}

TEST(TOCScriptTest, IdsBecomeJSONStringLiterals) {
    // Quotes, backslashes and control characters are escaped and other UTF-8 text stays as it is.
    // U+2028 is escaped because older JavaScript takes it as a line end inside a string. The NUL
    // case passes its length, 9, since a plain literal would end at the NUL.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"intro", "\"intro\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tab\there\n", "\"tab\\there\\n\""},
        {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
        {"überschrift-日本", "\"überschrift-日本\""},
        {"line\xE2\x80\xA8sep", "\"line\\u2028sep\""},
        {"</script>", "\"</script>\""},
        {"bad\xff", std::nullopt},
    };
    for (const auto &[id, literal] : cases) {
        EXPECT_EQ(jsonStringLiteral(id), literal) << id;
    }
}

TEST(TOCScriptTest, TheScrollScriptLooksForTheIdThenTheAnchorName) {
    const std::string script = *scrollToAnchorScript("x");
    const std::string q = "\"x\"";
    const auto first = script.find(q);
    const auto second = script.find(q, first + 1);
    // The lengths pin the fixed text around both literals: 50 characters, 3 for the literal, 60
    // more, so the second starts at 113, and 97 after it make 213. Rewording the script changes
    // these numbers.
    EXPECT_EQ(first, 50u);
    EXPECT_EQ(second - (first + q.size()), 60u);
    EXPECT_EQ(script.size() - (second + q.size()), 97u);
    EXPECT_NE(script.find("document.getElementById(\"x\")"), std::string::npos);
    EXPECT_NE(script.find("'a[name=' + \"x\" + ']'"), std::string::npos);
    EXPECT_NE(script.find("behavior: 'smooth', block: 'start'"), std::string::npos);
    EXPECT_FALSE(scrollToAnchorScript("bad\xff"));
}

TEST_F(TOCSidebarTest, TheBackdropDependsOnTheSystemVersion) {
    platform::ui::setOSMajorVersionForTesting(25);
    auto older = makeSidebarBackground();
    auto effect = std::dynamic_pointer_cast<platform::ui::VisualEffectView>(older);
    ASSERT_TRUE(effect);
    EXPECT_EQ(effect->material, platform::ui::VisualEffectView::Material::Sidebar);
    EXPECT_DOUBLE_EQ(effect->cornerRadius, 14);
    EXPECT_TRUE(effect->masksToBounds);
    EXPECT_EQ(sharedTOCScrollView()->superview(), older);
    older->setFrame(platform::ui::Rect(0, 0, 200, 300));
    older->layoutSubtreeIfNeeded();
    // An inset of 4 on each side takes 8 from both 200 and 300.
    EXPECT_EQ(sharedTOCScrollView()->frame(), platform::ui::Rect(4, 4, 192, 292));

    platform::ui::setOSMajorVersionForTesting(26);
    auto newer = makeSidebarBackground();
    auto glass = std::dynamic_pointer_cast<platform::ui::GlassEffectView>(newer);
    ASSERT_TRUE(glass);
    EXPECT_DOUBLE_EQ(glass->cornerRadius, 14);
    EXPECT_EQ(glass->contentView(), sharedTOCScrollView());
}

TEST_F(TOCSidebarTest, TheSidebarSitsInsetInItsContainer) {
    showIn({1000, 700});
    showTOCRoots(roots);
    // applySidebarState reads this wish and settle then runs the layout, so the frames are right
    // only after all three steps.
    presentation().layout.sidebarWanted = true;
    applySidebarState();
    ASSERT_TRUE(settle());
    const auto container = sidebarContainer();
    ASSERT_EQ(container->subviews().size(), 1u);
    EXPECT_EQ(container->frame().width(), 220);
    // The backdrop starts 8 in and ends at 216 of the container's 220, which leaves 4 towards the
    // divider; in height 700 loses 8 at each end, giving 684.
    EXPECT_EQ(container->subviews()[0]->frame(), platform::ui::Rect(8, 8, 208, 684));
    EXPECT_DOUBLE_EQ(sharedTOCOutline()->frame().width(), 208);
}

}  // namespace
