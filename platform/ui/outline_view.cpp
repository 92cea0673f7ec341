/*
 * Flattens a data source's tree into the list of rows now showing, and gives views only to the
 * rows near the visible part. Changes to the data or the expansion go through rebuildRows(), which
 * walks the tree, carries views and selection over by item and asks for a layout pass. That pass
 * calls tileRowViews(), which pools the views of far rows and gets new ones from the delegate
 * through viewAtRow(). Row numbers hold only until the next rebuild, so what must last (expanded_,
 * selectedItem_) is kept by item. Data source and delegate are held weakly and may be gone at any
 * call.
 */
#include "platform/ui/outline_view.h"

#include "platform/ui/main_thread.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <utility>

namespace platform::ui {

namespace {

// Called for each item of a walk with its level below the start and whether
// the data source calls it expandable; returns whether to go into its
// children (only expandable items are gone into).
using ItemVisitor = std::function<bool(const OutlineItem &item, int level, bool expandable)>;

// Visits the items below `start` (the empty item: the whole tree) depth
// first. Empty children are skipped, and an item met again below itself is
// not gone into, so a data source with a cycle cannot hang the walk.
void walkItems(OutlineView &outline, OutlineDataSource &dataSource, const OutlineItem &start,
               const ItemVisitor &visit) {
    // One open level of the walk: the item whose children are being visited, their number as read
    // on entry, and the index of the next one. An explicit stack keeps deep trees off the call
    // stack.
    struct Level {
        OutlineItem parent;
        std::size_t count;
        std::size_t next;
    };
    std::vector<Level> path;
    path.push_back({start, dataSource.numberOfChildren(outline, start), 0});
    while (!path.empty()) {
        Level &top = path.back();
        if (top.next >= top.count) {
            path.pop_back();
            continue;
        }
        const OutlineItem parent = top.parent;
        const std::size_t index = top.next++;
        const OutlineItem item = dataSource.child(outline, index, parent);
        if (!item) {
            continue;
        }
        const bool expandable = dataSource.isItemExpandable(outline, item);
        // The stack holds one entry for the start, so its direct children get level 0 and their
        // children level 1.
        const int level = static_cast<int>(path.size()) - 1;
        // The visitor runs before the expandable test, so it sees leaves as well.
        if (!visit(item, level, expandable) || !expandable) {
            continue;
        }
        // Only the ancestors are compared. With A containing B and B containing A again, the inner
        // A is visited at level 2 but not entered, while an item that sits in two separate
        // branches is entered in both.
        const bool onPath = std::any_of(path.begin(), path.end(),
                                        [&](const Level &l) { return l.parent == item; });
        if (!onPath) {
            path.push_back({item, dataSource.numberOfChildren(outline, item), 0});
        }
    }
}

}  // namespace

void OutlineView::setDataSource(std::weak_ptr<OutlineDataSource> dataSource) {
    assertMainThread();
    // Setting the source leaves the rows as they are; they follow it at the next rebuild, such as
    // reloadData().
    dataSource_ = std::move(dataSource);
}

void OutlineView::setDelegate(std::weak_ptr<OutlineDelegate> delegate) {
    assertMainThread();
    delegate_ = std::move(delegate);
}

void OutlineView::addTableColumn(const std::shared_ptr<TableColumn> &column) {
    assertMainThread();
    if (!column) {
        return;
    }
    columns_.push_back(column);
    // The first column added becomes the outline column unless one was set before. It is the
    // column that viewAtRow() passes to the delegate.
    if (!outlineColumn_) {
        outlineColumn_ = column;
    }
    noteChanged();
}

const std::vector<std::shared_ptr<TableColumn>> &OutlineView::tableColumns() const {
    assertMainThread();
    return columns_;
}

void OutlineView::setOutlineTableColumn(const std::shared_ptr<TableColumn> &column) {
    assertMainThread();
    outlineColumn_ = column;
    noteChanged();
}

std::shared_ptr<TableColumn> OutlineView::outlineTableColumn() const {
    assertMainThread();
    return outlineColumn_;
}

double OutlineView::rowHeight() const {
    assertMainThread();
    return rowHeight_;
}

void OutlineView::setRowHeight(double height) {
    assertMainThread();
    // Clicks divide by the height: keep it positive.
    if (!(height > 0) || height == rowHeight_) {
        return;
    }
    rowHeight_ = height;
    // The height of the whole view is a multiple of the row height, and so is the top of each row,
    // so both are brought up to date here.
    followRowsWithHeight();
    placeRowViews();
    noteChanged();
}

double OutlineView::indentationPerLevel() const {
    assertMainThread();
    return indentationPerLevel_;
}

void OutlineView::setIndentationPerLevel(double indentation) {
    assertMainThread();
    // Written as a negation so that NaN is refused along with negative values; zero is allowed and
    // puts all levels at the same left edge.
    if (!(indentation >= 0) || indentation == indentationPerLevel_) {
        return;
    }
    indentationPerLevel_ = indentation;
    placeRowViews();
    noteChanged();
}

void OutlineView::reloadData() {
    assertMainThread();
    // The pool holds one generation: views nobody took back last time go.
    reusePool_.clear();
    // The current views go into the pool before the rows are dropped. The rebuild then finds no
    // views to carry over, so the delegate is asked for each of them again and can take pooled
    // ones back by identifier.
    for (const auto &row : rows_) {
        if (row.view) {
            returnToPool(row.view);
        }
    }
    rows_.clear();
    rowsWithViews_.clear();
    clickedRow_ = -1;
    // The result is not used: unlike expandItem() and collapseItem(), a reload does not tell the
    // delegate that the selection was lost.
    rebuildRows();
    forgetExpansionOfVanishedItems();
}

void OutlineView::expandItem(const OutlineItem &item, bool expandChildren) {
    assertMainThread();
    auto dataSource = dataSource_.lock();
    // The empty item stands for the whole tree, so it is accepted only together with
    // expandChildren.
    if (!dataSource || (!item && !expandChildren)) {
        return;
    }
    if (item) {
        if (!dataSource->isItemExpandable(*this, item)) {
            return;
        }
        expanded_.insert(item);
    }
    if (expandChildren) {
        // Returning true takes the walk into collapsed items too, so the whole subtree is marked
        // before the single rebuild below.
        walkItems(*this, *dataSource, item, [&](const OutlineItem &child, int, bool expandable) {
            if (expandable) {
                expanded_.insert(child);
            }
            return true;
        });
    }
    if (rebuildRows()) {
        if (auto delegate = delegate_.lock()) {
            delegate->selectionDidChange(*this);
        }
    }
}

void OutlineView::collapseItem(const OutlineItem &item) {
    assertMainThread();
    if (!item) {
        // Collapsing the empty item collapses everything. For a single item, the expanded items
        // beneath it stay in expanded_ and show expanded again when it is reopened.
        expanded_.clear();
    } else if (expanded_.erase(item) == 0) {
        return;
    }
    if (rebuildRows()) {
        if (auto delegate = delegate_.lock()) {
            delegate->selectionDidChange(*this);
        }
    }
}

bool OutlineView::isItemExpanded(const OutlineItem &item) const {
    assertMainThread();
    // The tree's root counts as expanded. For other items this is the remembered state, which
    // holds even while the item is hidden under a collapsed one.
    return !item || expanded_.contains(item);
}

int OutlineView::numberOfRows() const {
    assertMainThread();
    return static_cast<int>(rows_.size());
}

const std::vector<OutlineRow> &OutlineView::rows() const {
    assertMainThread();
    return rows_;
}

OutlineItem OutlineView::itemAtRow(int row) const {
    assertMainThread();
    return hasRow(row) ? rows_[static_cast<std::size_t>(row)].item : OutlineItem();
}

int OutlineView::levelForRow(int row) const {
    assertMainThread();
    return hasRow(row) ? rows_[static_cast<std::size_t>(row)].level : -1;
}

int OutlineView::rowForItem(const OutlineItem &item) const {
    assertMainThread();
    if (!item) {
        return -1;
    }
    const auto found = std::find_if(rows_.begin(), rows_.end(),
                                    [&](const OutlineRow &row) { return row.item == item; });
    return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

Rect OutlineView::frameOfRow(int row) const {
    assertMainThread();
    if (!hasRow(row)) {
        return Rect();
    }
    // With 16 per level, a row at level 2 in a view 200 wide starts at 32 and is 168 wide.
    // Indentation beyond the view's width gives width 0, not a negative one.
    const double x = indentationPerLevel_ * rows_[static_cast<std::size_t>(row)].level;
    return Rect(x, rowHeight_ * row, std::max(0.0, frame().width() - x), rowHeight_);
}

std::shared_ptr<View> OutlineView::viewAtRow(int row) {
    assertMainThread();
    if (!hasRow(row)) {
        return nullptr;
    }
    auto &entry = rows_[static_cast<std::size_t>(row)];
    if (entry.viewRequested) {
        return entry.view;
    }
    // Marked before the delegate is called: a null answer is then remembered, and a nested call
    // for the same row returns at once instead of asking again.
    entry.viewRequested = true;
    rowsWithViews_.push_back(row);
    // A copy, because the delegate may reload and leave entry dangling.
    const OutlineItem item = entry.item;
    auto delegate = delegate_.lock();
    if (!delegate) {
        return nullptr;
    }
    auto view = delegate->viewFor(*this, outlineColumn_.get(), item);
    // The delegate may have reloaded meanwhile: only a row still showing
    // the same item takes the view.
    if (!view || !hasRow(row) || rows_[static_cast<std::size_t>(row)].item != item) {
        return view;
    }
    // Looked up afresh for the same reason. After a reload this is a new row whose flag may be
    // unset, and without an entry in rowsWithViews_ its view would be neither moved nor pooled.
    auto &current = rows_[static_cast<std::size_t>(row)];
    if (!current.viewRequested) {
        current.viewRequested = true;
        rowsWithViews_.push_back(row);
    }
    current.view = view;
    addSubview(view);
    view->setFrame(frameOfRow(row));
    return view;
}

std::shared_ptr<View> OutlineView::makeViewWithIdentifier(const std::string &viewIdentifier) {
    assertMainThread();
    const auto found =
        std::find_if(reusePool_.begin(), reusePool_.end(),
                     [&](const auto &view) { return view->identifier == viewIdentifier; });
    if (found == reusePool_.end()) {
        return nullptr;
    }
    auto view = *found;
    // Taken out of the pool, so that one view never serves two rows.
    reusePool_.erase(found);
    return view;
}

std::shared_ptr<ScrollView> OutlineView::enclosingScrollView() const {
    auto scrollView = std::dynamic_pointer_cast<ScrollView>(superview());
    // Being inside a scroll view is not enough: its visible rectangle applies only to its document
    // view.
    return scrollView && scrollView->documentView().get() == this ? scrollView : nullptr;
}

Rect OutlineView::visibleRect() const {
    assertMainThread();
    if (const auto scrollView = enclosingScrollView()) {
        return scrollView->documentVisibleRect();
    }
    return bounds();
}

void OutlineView::scrollRowToVisible(int row) {
    assertMainThread();
    const auto scrollView = enclosingScrollView();
    if (!scrollView || !hasRow(row)) {
        return;
    }
    const Rect shown = scrollView->documentVisibleRect();
    const Rect wanted = frameOfRow(row);
    // Scrolls just as far as needed. With 100 to 300 showing, a row at 300 to 320 scrolls to 320 -
    // 200 = 120; a row already in full view moves nothing.
    if (wanted.minY() < shown.minY()) {
        scrollView->scrollToY(wanted.minY());
    } else if (wanted.maxY() > shown.maxY()) {
        scrollView->scrollToY(wanted.maxY() - shown.height());
    }
}

int OutlineView::selectedRow() const {
    assertMainThread();
    return selectedRow_;
}

void OutlineView::selectRow(int row) {
    assertMainThread();
    // A row out of range means no selection where that is allowed, and otherwise leaves the
    // selection as it was.
    if (!hasRow(row)) {
        if (!allowsEmptySelection) {
            return;
        }
        row = -1;
    }
    if (row == selectedRow_) {
        return;
    }
    selectedRow_ = row;
    // The item is kept beside the number so that rebuildRows() can find the selection again after
    // rows have shifted.
    selectedItem_ = row >= 0 ? rows_[static_cast<std::size_t>(row)].item : OutlineItem();
    noteChanged();
    if (auto delegate = delegate_.lock()) {
        delegate->selectionDidChange(*this);
    }
}

int OutlineView::clickedRow() const {
    assertMainThread();
    return clickedRow_;
}

bool OutlineView::clickRowAt(double y) {
    assertMainThread();
    if (isHidden() || !isEnabled()) {
        return false;
    }
    int row = -1;
    if (y >= 0) {
        // With rows 20 high, y = 45 gives 2.25 and so row 2. The comparison is made in double,
        // before the cast, so a huge y cannot overflow int.
        const double under = std::floor(y / rowHeight_);
        if (under < static_cast<double>(rows_.size())) {
            row = static_cast<int>(under);
        }
    }
    // Set before the selection changes, so the delegate can already read it. A click outside the
    // rows leaves -1 here and still sends the action.
    clickedRow_ = row;
    selectRow(row);
    return sendAction();
}

bool OutlineView::clickRow(int row) {
    assertMainThread();
    // Aims at the middle of the row: row 3 of height 20 gives 70, which maps back to 3. Row -1
    // gives -10 and hits nothing.
    return clickRowAt(rowHeight_ * row + rowHeight_ / 2);
}

void OutlineView::resizeSubviewsWithOldSize(const Size &oldSize) {
    Control::resizeSubviewsWithOldSize(oldSize);
    // Only the width enters a row's frame; a change in height moves no row.
    if (oldSize.width != frame().width()) {
        placeRowViews();
    }
}

bool OutlineView::rebuildRows() {
    // Rows that stay visible keep their views; the others are pooled.
    std::unordered_map<OutlineItem, OutlineRow, OutlineItem::Hash> previous;
    rowsWithViews_.clear();
    for (auto &row : rows_) {
        if (row.viewRequested && !previous.contains(row.item)) {
            // The key is copied before the row is moved from. When an item has several rows, the
            // first one whose view was requested is kept and the views of the others are pooled.
            const OutlineItem item = row.item;
            previous.emplace(item, std::move(row));
        } else if (row.view) {
            returnToPool(row.view);
        }
    }
    rows_.clear();
    if (auto dataSource = dataSource_.lock()) {
        walkItems(*this, *dataSource, OutlineItem(),
                  [&](const OutlineItem &item, int level, bool expandable) {
                      OutlineRow row;
                      row.item = item;
                      row.level = level;
                      row.expandable = expandable;
                      row.expanded = expandable && expanded_.contains(item);
                      // A kept row stays marked as requested even without a view, so a null answer
                      // from the delegate survives the rebuild. Erasing the entry gives the view
                      // to one row only, and what remains in previous afterwards is no longer
                      // shown.
                      if (auto kept = previous.find(item); kept != previous.end()) {
                          row.view = std::move(kept->second.view);
                          row.viewRequested = true;
                          rowsWithViews_.push_back(static_cast<int>(rows_.size()));
                          previous.erase(kept);
                      }
                      rows_.push_back(std::move(row));
                      // Goes only into expanded items, which is what leaves the children of
                      // collapsed ones out of the rows.
                      return rows_.back().expanded;
                  });
    }
    for (const auto &[item, row] : previous) {
        if (row.view) {
            returnToPool(row.view);
        }
    }

    const int wasSelected = selectedRow_;
    // Found by item, since numbers shift: if an item above selected row 5 opens with 3 children,
    // the selection becomes row 8. The function returns true only when a selection was lost, not
    // when it moved.
    selectedRow_ = rowForItem(selectedItem_);
    if (selectedRow_ < 0) {
        selectedItem_ = OutlineItem();
    }
    followRowsWithHeight();
    placeRowViews();
    setNeedsLayout(true);  // the new rows get their views in the next layout pass
    noteChanged();
    return wasSelected >= 0 && selectedRow_ < 0;
}

void OutlineView::forgetExpansionOfVanishedItems() {
    std::unordered_set<OutlineItem, OutlineItem::Hash> shown;
    for (const auto &row : rows_) {
        if (row.expanded) {
            shown.insert(row.item);
        }
    }
    // Rows take their expanded flag from expanded_, so equal sizes mean that each remembered item
    // is showing, and the walk through the whole tree is spared.
    if (shown.size() == expanded_.size()) {
        return;
    }
    // Some expanded items are hidden under collapsed ones or gone: keep
    // those the whole tree still has.
    std::unordered_set<OutlineItem, OutlineItem::Hash> present;
    if (auto dataSource = dataSource_.lock()) {
        // Collapsed items are entered as well. If B is expanded inside collapsed A and C has left
        // the tree, B is kept and C forgotten. Without a data source nothing is kept.
        walkItems(*this, *dataSource, OutlineItem(), [&](const OutlineItem &item, int, bool expandable) {
            if (expandable && expanded_.contains(item)) {
                present.insert(item);
            }
            return true;
        });
    }
    expanded_ = std::move(present);
}

bool OutlineView::hasRow(int row) const {
    return row >= 0 && static_cast<std::size_t>(row) < rows_.size();
}

void OutlineView::layout() {
    Control::layout();
    tileRowViews();
}

void OutlineView::tileRowViews() {
    const Rect visible = visibleRect();
    // Half a screen above and below what shows, so that a short scroll
    // finds its rows ready.
    const double margin = visible.height() / 2;
    const double count = static_cast<double>(rows_.size());
    // With rows 20 high and 400 to 600 showing, the margin is 100, so first is 300 / 20 = 15 and
    // end is 700 / 20 = 35, which covers rows 15 to 34. Clamping to the row count keeps both
    // within the list.
    const int first = static_cast<int>(
        std::clamp(std::floor((visible.minY() - margin) / rowHeight_), 0.0, count));
    const int end = static_cast<int>(
        std::clamp(std::ceil((visible.maxY() + margin) / rowHeight_), 0.0, count));

    std::sort(rowsWithViews_.begin(), rowsWithViews_.end());
    rowsWithViews_.erase(std::unique(rowsWithViews_.begin(), rowsWithViews_.end()),
                         rowsWithViews_.end());
    std::vector<int> kept;
    for (const int row : rowsWithViews_) {
        if (!hasRow(row)) {
            continue;
        }
        if (row >= first && row < end) {
            kept.push_back(row);
            continue;
        }
        auto &entry = rows_[static_cast<std::size_t>(row)];
        if (entry.view) {
            returnToPool(entry.view);
        }
        entry.view = nullptr;
        // Cleared so that the delegate is asked again when the row comes back near the visible
        // part.
        entry.viewRequested = false;
    }
    // Stored before the loop below, because viewAtRow() appends to this list.
    rowsWithViews_ = std::move(kept);
    // The delegate may reload while making a view: ask for the rows there
    // are now.
    for (int row = first; row < end && hasRow(row); ++row) {
        if (!rows_[static_cast<std::size_t>(row)].viewRequested) {
            viewAtRow(row);
        }
    }
}

void OutlineView::placeRowViews() {
    for (const int row : rowsWithViews_) {
        if (hasRow(row)) {
            if (const auto &view = rows_[static_cast<std::size_t>(row)].view) {
                view->setFrame(frameOfRow(row));
            }
        }
    }
}

void OutlineView::returnToPool(const std::shared_ptr<View> &view) {
    // Detached before pooling, so a waiting view is not drawn; viewAtRow() adds it back when the
    // delegate returns it.
    view->removeFromSuperview();
    // A view without an identifier cannot be asked for again.
    if (!view->identifier.empty()) {
        reusePool_.push_back(view);
    }
}

void OutlineView::followRowsWithHeight() {
    // 12 rows of height 20 make the view 240 high, and no rows make it 0; the width stays as it
    // is.
    setFrameSize(Size{frame().width(), rowHeight_ * static_cast<double>(rows_.size())});
}

}  // namespace platform::ui
