/*
 * Checks how an outline view turns a tree into rows, and how those rows expand, select, click and
 * get their cell views. TreeSource answers the view's questions about the tree, CellDelegate
 * supplies cells and counts selection changes, and ClickTarget records what a click sent. Items
 * are compared by object identity, so the tests keep the nodes and wrap them again to name a row.
 * Tests that edit the roots call reloadData before looking at the rows. The long outline tests put
 * the same view in a scroll view, where a layout pass decides which rows hold views.
 */
#include "platform/ui/outline_view.h"

#include "platform/ui/controls.h"
#include "platform/ui/main_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform::ui {
namespace {

// The expandable flag is separate from the children, so a node can have children and still refuse
// to open.
struct Node {
    std::string title;
    bool expandable = false;
    std::vector<std::shared_ptr<Node>> children;
};

std::shared_ptr<Node> node(std::string title, std::vector<std::shared_ptr<Node>> children = {}) {
    auto made = std::make_shared<Node>();
    made->title = std::move(title);
    // Has to be read before the next line moves the children away.
    made->expandable = !children.empty();
    made->children = std::move(children);
    return made;
}

// Serves the tree to the outline. An empty item stands for the invisible root, whose children are
// the roots vector; other items are expected to wrap a Node, and one that wraps something else
// counts as a leaf.
class TreeSource : public OutlineDataSource {
public:
    std::vector<OutlineItem> roots;

    std::size_t numberOfChildren(OutlineView &, const OutlineItem &item) override {
        if (!item) {
            return roots.size();
        }
        auto parent = item.as<Node>();
        // as<Node>() gives null for an item of another type, which then has no children.
        return parent ? parent->children.size() : 0;
    }
    OutlineItem child(OutlineView &, std::size_t index, const OutlineItem &item) override {
        if (!item) {
            return roots.at(index);
        }
        // The node is not checked for null here. This relies on the view asking only for indexes
        // below numberOfChildren, which is 0 for an item that is not a Node; an index past the end
        // makes at() throw.
        return OutlineItem::of(item.as<Node>()->children.at(index));
    }
    bool isItemExpandable(OutlineView &, const OutlineItem &item) override {
        auto parent = item.as<Node>();
        return parent && parent->expandable;
    }
};

// Hands out cells and counts how. The gap between viewRequests and viewsMade is the number of
// cells that were reused.
class CellDelegate : public OutlineDelegate {
public:
    int viewRequests = 0;
    int viewsMade = 0;
    int selectionChanges = 0;
    const TableColumn *lastColumn = nullptr;

    std::shared_ptr<View> viewFor(OutlineView &outline, const TableColumn *column,
                                  const OutlineItem &) override {
        ++viewRequests;
        lastColumn = column;
        // Asks the outline's pool first. A new cell must carry the same identifier, or it could
        // not be found there again and each request would make another.
        auto view = outline.makeViewWithIdentifier("cell");
        if (!view) {
            view = std::make_shared<TableCellView>();
            view->identifier = "cell";
            ++viewsMade;
        }
        return view;
    }
    void selectionDidChange(OutlineView &) override { ++selectionChanges; }
};

class ClickTarget : public Responder {
public:
    std::vector<int> clickedRows;  // clickedRow as the action saw it
    bool performAction(std::string_view action, View &sender) override {
        if (action != "rowClicked") {
            return false;
        }
        // The cast holds because the fixture sets this target on an OutlineView alone. The row is
        // read during the action, so the test also proves that clickedRow is set before the action
        // is sent.
        clickedRows.push_back(static_cast<OutlineView &>(sender).clickedRow());
        return true;
    }
};

// Two roots: "A" with children "A1" (with a grandchild "A1a") and "A2";
// "B" has a child but its node says it is not expandable.
class OutlineViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        setMainQueue(&queue);
        a1a = node("A1a");
        a1 = node("A1", {a1a});
        a2 = node("A2");
        a = node("A", {a1, a2});
        b = node("B", {node("B1")});
        // node() marked B expandable because it has a child, so the flag is taken back by hand.
        b->expandable = false;
        source->roots = {OutlineItem::of(a), OutlineItem::of(b)};

        // The height starts at 0 and is the outline's own to set: two roots of 20 points make it
        // 40 after the reload.
        outline = std::make_shared<OutlineView>(Rect(0, 0, 200, 0));
        column = std::make_shared<TableColumn>("toc");
        outline->addTableColumn(column);
        outline->setRowHeight(20);
        outline->setIndentationPerLevel(10);
        outline->setDataSource(source);
        outline->setDelegate(delegate);
        outline->setTarget(target);
        outline->setAction("rowClicked");
        outline->reloadData();
    }
    void TearDown() override { setMainQueue(nullptr); }

    std::vector<std::string> titles() const {
        std::vector<std::string> shown;
        for (int row = 0; row < outline->numberOfRows(); ++row) {
            // Dereferences the node unchecked, so it works only while each row holds a Node. The
            // test with a string item reads its rows one by one instead.
            shown.push_back(outline->itemAtRow(row).as<Node>()->title);
        }
        return shown;
    }

    MainQueue queue{std::make_shared<ManualClock>()};
    std::shared_ptr<Node> a, a1, a1a, a2, b;
    std::shared_ptr<TreeSource> source = std::make_shared<TreeSource>();
    std::shared_ptr<CellDelegate> delegate = std::make_shared<CellDelegate>();
    std::shared_ptr<ClickTarget> target = std::make_shared<ClickTarget>();
    std::shared_ptr<TableColumn> column;
    std::shared_ptr<OutlineView> outline;
};

TEST_F(OutlineViewTest, RowsAreDepthFirstWithLevelsAndOnlyExpandableItemsExpand) {
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(outline->frame().height(), 40);

    // The empty item means the root, and true carries the expansion down to all levels below it.
    outline->expandItem(OutlineItem(), true);
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "A1", "A1a", "A2", "B"}));
    const int levels[] = {0, 1, 2, 1, 0};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(outline->levelForRow(row), levels[row]) << "row " << row;
    }
    // Five rows of 20 points.
    EXPECT_EQ(outline->frame().height(), 100);
    EXPECT_TRUE(outline->isItemExpanded(OutlineItem::of(a1)));
    EXPECT_FALSE(outline->isItemExpanded(OutlineItem::of(b)));
    EXPECT_FALSE(outline->rows()[4].expandable);
    EXPECT_TRUE(outline->rows()[1].expandable && outline->rows()[1].expanded);

    outline->expandItem(OutlineItem::of(b));
    EXPECT_EQ(outline->numberOfRows(), 5) << "B is not expandable";

    // The rows above A2 are A, A1 and A1a, hence 3. B1 exists in the tree but its parent cannot
    // open, so it has no row and gives -1.
    EXPECT_EQ(outline->rowForItem(OutlineItem::of(a2)), 3);
    EXPECT_EQ(outline->rowForItem(OutlineItem::of(b->children[0])), -1);
    // Rows run from 0 to 4. Outside them the answers are an empty item and level -1, not an
    // exception.
    EXPECT_FALSE(outline->itemAtRow(5));
    EXPECT_EQ(outline->levelForRow(-1), -1);

    outline->collapseItem(OutlineItem::of(a));
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B"}));
    outline->expandItem(OutlineItem::of(a));
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "A1", "A1a", "A2", "B"}))
        << "A1 stays expanded while hidden under a collapsed A";
}

TEST_F(OutlineViewTest, ExpansionSurvivesReloadForItemsStillInTheTree) {
    outline->expandItem(OutlineItem::of(a));
    outline->expandItem(OutlineItem::of(a1));
    outline->collapseItem(OutlineItem::of(a));
    // A1 has no row at this point, so the reload must look below collapsed items too when it
    // decides whose expansion to keep.
    outline->reloadData();
    EXPECT_FALSE(outline->isItemExpanded(OutlineItem::of(a)));
    EXPECT_TRUE(outline->isItemExpanded(OutlineItem::of(a1))) << "hidden but still there";

    outline->expandItem(OutlineItem::of(a));
    outline->reloadData();
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "A1", "A1a", "A2", "B"}));

    // A replaced by an equal-looking new node: that one was never expanded.
    auto replacement = node("A", {a1, a2});
    // The new node shares the children A1 and A2, so only the root's identity differs. That keeps
    // A1 in the tree, and its expansion alive, while the old A is away.
    source->roots[0] = OutlineItem::of(replacement);
    outline->reloadData();
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B"}));

    // The old A, gone at a reload, does not come back expanded; A1 was in
    // the tree all along.
    source->roots[0] = OutlineItem::of(a);
    outline->reloadData();
    EXPECT_FALSE(outline->isItemExpanded(OutlineItem::of(a)));
    EXPECT_TRUE(outline->isItemExpanded(OutlineItem::of(a1)));
}

TEST_F(OutlineViewTest, SelectionChangeIsReportedOnlyOnChange) {
    struct Step {
        int select;
        // The expected row after the step; the field below it is the running total of reports, not
        // the number caused by this step.
        int selected;
        int changes;
    };
    const Step steps[] = {
        {1, 1, 1},   // a new row
        {1, 1, 1},   // the same row again
        {0, 0, 2},
        {7, -1, 3},  // out of range clears
        {-1, -1, 3}, // already empty
    };
    for (const auto &step : steps) {
        outline->selectRow(step.select);
        EXPECT_EQ(outline->selectedRow(), step.selected) << "select " << step.select;
        EXPECT_EQ(delegate->selectionChanges, step.changes) << "select " << step.select;
    }

    // Selecting row 1 is the fourth change. Once empty selection is forbidden, the request to
    // clear is ignored, so both the row and the total stay.
    outline->selectRow(1);
    outline->allowsEmptySelection = false;
    outline->selectRow(-1);
    EXPECT_EQ(outline->selectedRow(), 1);
    EXPECT_EQ(delegate->selectionChanges, 4);
}

TEST_F(OutlineViewTest, SelectionFollowsItsItemAndIsDroppedWhenItemGoes) {
    outline->selectRow(1);  // B
    // Opening A puts A1 and A2 above B, which moves from row 1 to row 3. A1 is still closed, so
    // A1a adds no row. The selected item is the same, so no change is reported.
    outline->expandItem(OutlineItem::of(a));
    EXPECT_EQ(outline->selectedRow(), 3);
    EXPECT_EQ(delegate->selectionChanges, 1);

    // Choosing A2 is the second change, and the collapse that hides it is the third.
    outline->selectRow(2);  // A2
    outline->collapseItem(OutlineItem::of(a));
    EXPECT_EQ(outline->selectedRow(), -1) << "a collapsed row cannot stay selected";
    EXPECT_EQ(delegate->selectionChanges, 3);

    // With A collapsed, row 1 is B again, and selecting it is the fourth change. pop_back then
    // removes B from the source.
    outline->selectRow(1);
    source->roots.pop_back();
    outline->reloadData();
    EXPECT_EQ(outline->selectedRow(), -1);
    EXPECT_EQ(delegate->selectionChanges, 4) << "a reload drops it silently";
}

TEST_F(OutlineViewTest, ClicksSelectTheRowUnderThemAndAlwaysSendTheAction) {
    outline->selectRow(1);
    ASSERT_EQ(delegate->selectionChanges, 1);

    EXPECT_TRUE(outline->clickRow(1));
    EXPECT_EQ(target->clickedRows, std::vector<int>{1});
    EXPECT_EQ(delegate->selectionChanges, 1) << "the row was already selected";

    // Rows are 20 points high, so 19.5 still falls in row 0.
    EXPECT_TRUE(outline->clickRowAt(19.5));
    EXPECT_EQ(outline->selectedRow(), 0);
    EXPECT_EQ(delegate->selectionChanges, 2);

    // Two rows cover 0 up to but not including 40. A click outside them has row -1 and clears the
    // selection, yet the action is still sent.
    EXPECT_TRUE(outline->clickRowAt(40));  // just below the last row
    EXPECT_EQ(outline->clickedRow(), -1);
    EXPECT_EQ(outline->selectedRow(), -1);
    EXPECT_TRUE(outline->clickRowAt(-1));
    EXPECT_EQ(target->clickedRows, (std::vector<int>{1, 0, -1, -1}));

    // A disabled outline neither sends the action nor selects, so the list of clicks keeps its
    // four entries.
    outline->setEnabled(false);
    EXPECT_FALSE(outline->clickRow(0));
    EXPECT_EQ(target->clickedRows.size(), 4u);
    EXPECT_EQ(outline->selectedRow(), -1);
}

TEST_F(OutlineViewTest, RowViewsArePlacedByLevelAndReusedAfterReload) {
    outline->expandItem(OutlineItem(), true);
    auto view = outline->viewAtRow(2);  // A1a, level 2
    ASSERT_NE(view, nullptr);
    // The second call returns the view the row already holds, which is why the delegate has been
    // asked only once.
    EXPECT_EQ(outline->viewAtRow(2), view);
    EXPECT_EQ(delegate->viewRequests, 1);
    EXPECT_EQ(delegate->lastColumn, column.get());
    // Level 2 at 10 points each gives x 20, row 2 at 20 points gives y 40, and the width is what
    // remains of 200.
    EXPECT_EQ(view->frame(), Rect(20, 40, 180, 20));
    EXPECT_EQ(view->superview(), outline);

    // A wider outline stretches the cell without a reload: 300 less the indentation of 20 is 280.
    outline->setFrameSize(Size{300, outline->frame().height()});
    EXPECT_EQ(view->frame(), Rect(20, 40, 280, 20));
    auto a1View = outline->viewAtRow(1);
    // The first cell is still in use by A1a, so the pool had none to offer and a second was made.
    EXPECT_EQ(delegate->viewsMade, 2);
    outline->collapseItem(OutlineItem::of(a1));
    EXPECT_EQ(view->superview(), nullptr) << "a hidden row's view goes to the pool";
    EXPECT_EQ(outline->viewAtRow(1), a1View) << "a row that stays keeps its view";
    outline->expandItem(OutlineItem::of(a1));
    EXPECT_EQ(outline->viewAtRow(2), view) << "the pooled view came back";
    EXPECT_EQ(delegate->viewsMade, 2);
    // One request each for A1a and A1, and one more when A1a's row came back. Asking again for A1
    // cost none, as its row had kept the view.
    EXPECT_EQ(delegate->viewRequests, 3);

    outline->reloadData();
    EXPECT_EQ(view->superview(), nullptr);
    auto views = std::vector{outline->viewAtRow(0), outline->viewAtRow(1)};
    // Either order passes, since the test does not fix which pooled cell is handed out first.
    EXPECT_TRUE((views == std::vector{view, a1View}) || (views == std::vector{a1View, view}))
        << "the delegate got its old cells back";
    EXPECT_EQ(delegate->viewsMade, 2);
    // Both cells are back in rows, so the pool is empty and returns null.
    EXPECT_EQ(outline->makeViewWithIdentifier("cell"), nullptr);
    EXPECT_EQ(outline->viewAtRow(9), nullptr);
}

// A long flat outline as the document view of a scroll view 100 points
// tall: five rows show, and half a screen above and below has views ready.
class LongOutlineTest : public OutlineViewTest {
protected:
    void SetUp() override {
        // The base fixture has to run first: it creates the outline and wires up the source that
        // is refilled here.
        OutlineViewTest::SetUp();
        source->roots.clear();
        for (int i = 0; i < kRows; ++i) {
            source->roots.push_back(OutlineItem::of(node("Row " + std::to_string(i))));
        }
        outline->reloadData();
        scrollView->setFrame(Rect(0, 0, 200, 100));
        scrollView->setDocumentView(outline);
        scrollView->layoutSubtreeIfNeeded();
    }

    // The rows that hold a view, checking that each view lies in its row
    // and that the outline's subviews are exactly those views.
    std::vector<int> rowsWithViews() const {
        std::vector<int> found;
        std::size_t views = 0;
        for (int row = 0; row < outline->numberOfRows(); ++row) {
            if (const auto &view = outline->rows()[static_cast<std::size_t>(row)].view) {
                found.push_back(row);
                ++views;
                EXPECT_EQ(view->frame(), outline->frameOfRow(row)) << "row " << row;
                EXPECT_EQ(view->superview(), outline) << "row " << row;
            }
        }
        // Each view counted above is a subview of the outline, so equal numbers mean that no stray
        // cell is left behind.
        EXPECT_EQ(outline->subviews().size(), views);
        return found;
    }
    // The end row is not included, so range(0, 8) is rows 0 to 7.
    static std::vector<int> range(int first, int end) {
        std::vector<int> rows;
        for (int row = first; row < end; ++row) rows.push_back(row);
        return rows;
    }

    static constexpr int kRows = 1000;
    std::shared_ptr<ScrollView> scrollView = std::make_shared<ScrollView>();
};

TEST_F(LongOutlineTest, OnlyRowsNearWhatShowsHaveViewsAndScrollingRecyclesThem) {
    EXPECT_EQ(outline->frame().height(), kRows * 20) << "the scroll range covers every row";
    EXPECT_EQ(outline->visibleRect(), Rect(0, 0, 200, 100));
    // The ready area ends at 150 points, and 150 / 20 = 7.5, so row 7 is the last one it touches.
    EXPECT_EQ(rowsWithViews(), range(0, 8));  // rows 0-4 show, 50 points below
    EXPECT_EQ(delegate->viewsMade, 8);

    scrollView->scrollToY(10000);
    // Scrolling changes what shows, but the views are checked only after a layout pass has
    // exchanged them.
    scrollView->layoutSubtreeIfNeeded();
    // Points 10000 to 10100 show, widened by 50 each way to 9950 and 10150. Divided by 20 that is
    // 497.5 and 507.5, so rows 497 to 507 hold views: eleven, of which eight are reused and three
    // new.
    EXPECT_EQ(rowsWithViews(), range(497, 508));
    EXPECT_EQ(delegate->viewsMade, 11) << "the eight views of the top came back from the pool";

    scrollView->scrollToY(1e9);  // past the end: the last screen
    // The offset is held between 0 and the document height less one screen, here 20000 - 100 =
    // 19900.
    EXPECT_EQ(scrollView->documentVisibleRect(), Rect(0, kRows * 20 - 100, 200, 100));
    scrollView->scrollToY(-5);
    EXPECT_EQ(scrollView->documentVisibleRect().y(), 0);

    // A taller scroll view shows more rows.
    scrollView->setFrame(Rect(0, 0, 200, 300));
    scrollView->layoutSubtreeIfNeeded();
    // Half a screen is now 150 points, so the area ends at 450, and 450 / 20 = 22.5 makes row 22
    // the last.
    EXPECT_EQ(rowsWithViews(), range(0, 23));
    EXPECT_LE(delegate->viewsMade, 23);
}

TEST_F(LongOutlineTest, FarRowsStillSelectClickAndGiveTheirViewsOnRequest) {
    // Row 990 is far outside the ready area and holds no view, so selecting and clicking must work
    // from the row alone.
    EXPECT_TRUE(outline->clickRow(990));
    EXPECT_EQ(outline->selectedRow(), 990);
    EXPECT_EQ(target->clickedRows, std::vector<int>{990});
    EXPECT_EQ(outline->itemAtRow(990).as<Node>()->title, "Row 990");

    // Asked for, a far row gets its view at once; the next layout pass
    // returns it to the pool as the row does not show.
    const auto far = outline->viewAtRow(600);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->frame(), outline->frameOfRow(600));
    EXPECT_EQ(outline->viewAtRow(600), far);
    // Nothing was scrolled or resized since the last pass, so the test asks for a new one itself.
    outline->setNeedsLayout(true);
    scrollView->layoutSubtreeIfNeeded();
    EXPECT_EQ(far->superview(), nullptr);
    EXPECT_EQ(rowsWithViews(), range(0, 8));

    // Scrolled into view from above and from below, least movement each.
    outline->scrollRowToVisible(600);
    // Row 600 lies below the screen, so its lower edge, 601 * 20 = 12020, is brought to the
    // bottom.
    EXPECT_EQ(scrollView->documentVisibleRect().y(), 601 * 20 - 100);
    outline->scrollRowToVisible(550);
    // Row 550 lies above the screen, so its upper edge is brought to the top.
    EXPECT_EQ(scrollView->documentVisibleRect().y(), 550 * 20);
    outline->scrollRowToVisible(552);  // already showing
    EXPECT_EQ(scrollView->documentVisibleRect().y(), 550 * 20);
    scrollView->layoutSubtreeIfNeeded();
    // 11000 to 11100 shows, widened to 10950 and 11150, which touches rows 547 to 557.
    EXPECT_EQ(rowsWithViews(), range(547, 558));

    // A reload with fewer rows: the rows that show take views from the pool.
    const int made = delegate->viewsMade;
    // Ten rows go from the top, so the selected item moves from row 990 to 980. The scroll offset
    // stays at 11000, hence the same row numbers with other items in them.
    source->roots.erase(source->roots.begin(), source->roots.begin() + 10);
    outline->reloadData();
    scrollView->layoutSubtreeIfNeeded();
    EXPECT_EQ(outline->numberOfRows(), kRows - 10);
    EXPECT_EQ(rowsWithViews(), range(547, 558));
    EXPECT_EQ(delegate->viewsMade, made);
    EXPECT_EQ(outline->selectedRow(), 980) << "the selection stays with its item";
}

// An item remembers the type it wraps: asking for another type gives null and not a misread
// object.
TEST(OutlineItemTest, ComparesByIdentityAndTellsTypesApart) {
    auto text = std::make_shared<std::string>("Loading");
    auto heading = std::make_shared<Node>();
    const OutlineItem placeholder = OutlineItem::of(text);
    const OutlineItem item = OutlineItem::of(heading);

    EXPECT_EQ(placeholder.as<Node>(), nullptr);
    EXPECT_EQ(placeholder.as<std::string>(), text);
    EXPECT_EQ(item.as<Node>(), heading);
    EXPECT_EQ(item, OutlineItem::of(heading));
    // The same text in a second string is another object, so the items differ.
    EXPECT_FALSE(placeholder == OutlineItem::of(std::make_shared<std::string>("Loading")));
    EXPECT_FALSE(OutlineItem());
    EXPECT_FALSE(OutlineItem::of(std::shared_ptr<Node>()));
    // Wrapping a null pointer gives the empty item, whatever the pointer's type, so it means the
    // root to a data source.
    EXPECT_EQ(OutlineItem(), OutlineItem::of(std::shared_ptr<Node>()));
}

TEST_F(OutlineViewTest, ForeignItemsAreRowsTheSourceTellsApart) {
    source->roots.push_back(OutlineItem::of(std::make_shared<std::string>("No headings")));
    outline->reloadData();
    outline->expandItem(OutlineItem(), true);
    // Five rows from the expanded Node tree and one for the string.
    ASSERT_EQ(outline->numberOfRows(), 6);
    EXPECT_EQ(outline->itemAtRow(5).as<Node>(), nullptr);
    EXPECT_EQ(*outline->itemAtRow(5).as<std::string>(), "No headings");
    EXPECT_FALSE(outline->rows()[5].expandable);
}

TEST_F(OutlineViewTest, ANodeThatContainsItselfDoesNotHangExpansion) {
    // A1 now holds A1a, which holds A1 again, so a plain walk of expanded items would never end.
    a1a->children.push_back(a1);
    a1a->expandable = true;
    outline->expandItem(OutlineItem(), true);
    // The inner A1 gets a row but is not opened a second time, although the same item is expanded
    // further up. That is what ends the walk.
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "A1", "A1a", "A1", "A2", "B"}));
    a1a->children.clear();  // break the cycle the nodes' shared pointers make
}

}  // namespace
}  // namespace platform::ui
