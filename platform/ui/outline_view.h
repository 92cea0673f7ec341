// An outline (tree) view: one column of fixed-height rows whose items come
// from a data source, indented per level, with cell views made by a delegate
// and reused by identifier, a single selection and a click action. The rows
// and their views are computed here; a presenter only mirrors them. As the
// outline views of the platforms do, only the rows in and near the visible
// part of an enclosing scroll view have views, so a long outline costs
// views for what shows, not for every row.
#pragma once

#include "platform/ui/controls.h"

#include <cstddef>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <vector>

namespace platform::ui {

// A handle of an object the data source shares with the outline. Copies
// compare equal when they hold the same object; the empty item stands for
// the root of the tree.
class OutlineItem {
public:
    OutlineItem() = default;

    template <class T>
    static OutlineItem of(std::shared_ptr<T> object) {
        OutlineItem item;
        if (object) {
            item.type_ = &typeid(T);
            item.object_ = std::move(object);
        }
        return item;
    }

    // The object when the item was made from a std::shared_ptr<T> (exactly
    // T, not a base or derived type), else nullptr; so a data source can
    // tell its own nodes from other items.
    template <class T>
    std::shared_ptr<T> as() const {
        if (!object_ || *type_ != typeid(T)) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(object_);
    }

    explicit operator bool() const { return object_ != nullptr; }

    friend bool operator==(const OutlineItem &a, const OutlineItem &b) {
        return a.object_ == b.object_ && (!a.object_ || *a.type_ == *b.type_);
    }

    struct Hash {
        std::size_t operator()(const OutlineItem &item) const {
            return std::hash<const void *>()(item.object_.get());
        }
    };

private:
    std::shared_ptr<void> object_;
    const std::type_info *type_ = nullptr;
};

class OutlineView;
class TableColumn;

class OutlineDataSource {
public:
    virtual ~OutlineDataSource() = default;
    // `item` is empty for the roots.
    virtual std::size_t numberOfChildren(OutlineView &outline, const OutlineItem &item) = 0;
    virtual OutlineItem child(OutlineView &outline, std::size_t index,
                              const OutlineItem &item) = 0;
    virtual bool isItemExpandable(OutlineView &outline, const OutlineItem &item) = 0;
};

class OutlineDelegate {
public:
    virtual ~OutlineDelegate() = default;
    // The view of a row; nullptr leaves the row empty.
    virtual std::shared_ptr<View> viewFor(OutlineView &outline, const TableColumn *column,
                                          const OutlineItem &item) = 0;
    virtual void selectionDidChange(OutlineView &) {}
};

class TableColumn {
public:
    explicit TableColumn(std::string columnIdentifier)
        : identifier(std::move(columnIdentifier)) {}
    std::string identifier;
    std::string title;
    bool resizesWithTable = false;
};

enum class OutlineStyle { Plain, SourceList };

// One visible row, as a presenter shows it.
struct OutlineRow {
    OutlineItem item;
    int level = 0;            // 0 for the roots
    bool expandable = false;  // shows a disclosure triangle
    bool expanded = false;
    std::shared_ptr<View> view;  // while shown, or once asked for through viewAtRow
    bool viewRequested = false;
};

class OutlineView : public Control {
public:
    using Control::Control;

    // Held weakly: an outline whose data source went away shows no rows.
    void setDataSource(std::weak_ptr<OutlineDataSource> dataSource);
    void setDelegate(std::weak_ptr<OutlineDelegate> delegate);

    // Columns. The first column added is the outline column unless another
    // is set.
    void addTableColumn(const std::shared_ptr<TableColumn> &column);
    const std::vector<std::shared_ptr<TableColumn>> &tableColumns() const;
    void setOutlineTableColumn(const std::shared_ptr<TableColumn> &column);
    std::shared_ptr<TableColumn> outlineTableColumn() const;

    // Row geometry: row r of level l lies at x = indentation * l,
    // y = rowHeight * r, and the outline is as tall as its rows.
    double rowHeight() const;
    void setRowHeight(double height);
    double indentationPerLevel() const;
    void setIndentationPerLevel(double indentation);

    // Properties a presenter mirrors; the model gives them no meaning.
    OutlineStyle style = OutlineStyle::SourceList;
    bool headerVisible = false;
    bool allowsEmptySelection = true;
    bool allowsMultipleSelection = false;
    std::string backgroundColor;  // "" for the style's own, or "clear"
    bool autoresizesOutlineColumn = false;

    // Rebuilds the rows from the data source. Expanded items that are still
    // in the tree stay expanded; the selection stays with its item and is
    // dropped silently when the item is gone; every row view goes back to
    // the reuse pool.
    void reloadData();

    // Expands an expandable item (and, with expandChildren, every expandable
    // item below it); the empty item with expandChildren expands the whole
    // tree. Collapsing the empty item collapses every item. A collapse that
    // hides the selected row clears the selection and tells the delegate.
    void expandItem(const OutlineItem &item, bool expandChildren = false);
    void collapseItem(const OutlineItem &item);
    bool isItemExpanded(const OutlineItem &item) const;

    int numberOfRows() const;
    const std::vector<OutlineRow> &rows() const;
    OutlineItem itemAtRow(int row) const;  // empty out of range
    int levelForRow(int row) const;        // -1 out of range
    int rowForItem(const OutlineItem &item) const;  // -1 when not a visible row
    Rect frameOfRow(int row) const;

    // The view of a row, made by the delegate if the row has none and
    // placed as a subview. A row keeps its view until a reload, or until a
    // layout pass finds the row far from the visible rect and returns the
    // view to the reuse pool. nullptr out of range or when the delegate gave
    // none.
    std::shared_ptr<View> viewAtRow(int row);
    // A view from the reuse pool with this identifier, taken out of the
    // pool; nullptr when there is none.
    std::shared_ptr<View> makeViewWithIdentifier(const std::string &viewIdentifier);

    // The part of the outline that shows: the visible rect of the scroll
    // view it is the document of, else all of it.
    Rect visibleRect() const;
    // Scrolls the enclosing scroll view, if any, the least that shows the
    // whole row.
    void scrollRowToVisible(int row);

    // Selection: one row or none (-1).
    int selectedRow() const;
    // Selects a row; -1 or a row out of range clears the selection when
    // empty selection is allowed and is ignored otherwise. The delegate
    // hears of it only when the selected row changed.
    void selectRow(int row);

    // Clicks. clickedRow is the row of the last click, -1 when it was below
    // the rows. clickRowAt(y) is a user's click at y in the outline's
    // coordinates: it selects the row under y (a click below the rows
    // clears the selection, if allowed) and then sends the action, also
    // when nothing changed or no row was hit. Returns whether the action was
    // handled; a hidden or disabled outline ignores clicks.
    int clickedRow() const;
    bool clickRowAt(double y);
    bool clickRow(int row);  // a click in the middle of the row

protected:
    void resizeSubviewsWithOldSize(const Size &oldSize) override;
    // Gives the rows in and near the visible rect their views and returns
    // the views of the others to the reuse pool.
    void layout() override;

private:
    // Rebuilds the visible rows; returns whether the selected row vanished.
    bool rebuildRows();
    void forgetExpansionOfVanishedItems();
    bool hasRow(int row) const;
    void placeRowViews();
    void tileRowViews();
    void returnToPool(const std::shared_ptr<View> &view);
    std::shared_ptr<ScrollView> enclosingScrollView() const;
    void followRowsWithHeight();

    std::weak_ptr<OutlineDataSource> dataSource_;
    std::weak_ptr<OutlineDelegate> delegate_;
    std::vector<std::shared_ptr<TableColumn>> columns_;
    std::shared_ptr<TableColumn> outlineColumn_;
    double rowHeight_ = 24;
    double indentationPerLevel_ = 14;

    std::vector<OutlineRow> rows_;
    // The rows whose view was asked for (some may be listed twice).
    std::vector<int> rowsWithViews_;
    std::unordered_set<OutlineItem, OutlineItem::Hash> expanded_;
    std::vector<std::shared_ptr<View>> reusePool_;
    OutlineItem selectedItem_;
    int selectedRow_ = -1;
    int clickedRow_ = -1;
};

}  // namespace platform::ui
