// A split view: arranged subviews side by side (or stacked) with dividers
// between them, whose sizes follow holding priorities, explicit divider
// positions and the user's drags, each drag checked by the delegate.
#pragma once

#include "platform/ui/view.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace platform::ui {

class SplitView;

// The questions a split view asks its owner. The defaults are what a split
// view without a delegate does.
class SplitViewDelegate {
public:
    virtual ~SplitViewDelegate() = default;
    virtual bool canCollapseSubview(SplitView &, View &) { return false; }
    virtual bool shouldCollapseSubviewOnDoubleClick(SplitView &, View &, std::size_t /*divider*/) {
        return false;
    }
    // The allowed range of a divider's position during a drag.
    virtual double constrainMinCoordinate(SplitView &, double proposed, std::size_t /*divider*/) {
        return proposed;
    }
    virtual double constrainMaxCoordinate(SplitView &, double proposed, std::size_t /*divider*/) {
        return proposed;
    }
    // Lays the subviews out after the split view's size changed. Returns
    // false to leave it to the split view (the holding priorities). Either
    // way splitViewDidResizeSubviews follows.
    virtual bool resizeSubviewsWithOldSize(SplitView &, Size /*oldSize*/) { return false; }
    virtual void splitViewDidResizeSubviews(SplitView &) {}
};

class SplitView : public View {
public:
    enum class DividerStyle { Thin, Thick };
    static constexpr float kDefaultHoldingPriority = 250;

    // Vertical dividers: the panes lie side by side (the default).
    bool isVertical() const { return vertical_; }
    void setVertical(bool vertical);
    DividerStyle dividerStyle() const { return dividerStyle_; }
    void setDividerStyle(DividerStyle style);
    double dividerThickness() const;

    void setDelegate(std::weak_ptr<SplitViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<SplitViewDelegate> delegate() const { return delegate_.lock(); }

    // The panes are the subviews, in order. Adding or removing one tiles
    // the panes again by their holding priorities.
    const std::vector<std::shared_ptr<View>> &arrangedSubviews() const { return subviews(); }
    void addArrangedSubview(const std::shared_ptr<View> &view);
    void insertArrangedSubview(const std::shared_ptr<View> &view, std::size_t index);
    void removeArrangedSubview(const std::shared_ptr<View> &view);

    // The pane with the lower priority takes a change of the split view's
    // size (ties: the later pane).
    float holdingPriority(std::size_t index) const;
    void setHoldingPriority(float priority, std::size_t index);

    // Puts divider `index` at `position` (the leading pane's far edge),
    // within the two panes beside it, and notifies the delegate. A pane
    // that gets a width again is no longer collapsed.
    void setPosition(double position, std::size_t index);
    bool isSubviewCollapsed(const View &view) const;
    // Fills the split view with the panes, keeping their proportions, and
    // notifies the delegate.
    void adjustSubviews();

    // A drag of divider `index` to `proposed` by the user: the delegate
    // bounds it; below half the minimum (or past half the rest beyond the
    // maximum) a pane the delegate lets collapse collapses instead.
    void userDragDivider(std::size_t index, double proposed);
    // A double click on the divider: collapses the leading pane when the
    // delegate agrees, or brings a collapsed one back.
    void userDoubleClickDivider(std::size_t index);

protected:
    void resizeSubviewsWithOldSize(const Size &oldSize) override;

private:
    double length(const Rect &rect) const;
    double extent() const;  // the split view's length along the panes
    void tileByHoldingPriorities();
    void placeSequentially(const std::vector<double> &lengths);
    std::vector<double> currentLengths() const;
    void setCollapsed(std::size_t index, bool collapsed);
    void collapsePane(std::size_t index, std::size_t neighbour);
    void notifyDidResize();

    // What the split view keeps per pane; found by the pane's identity, so
    // a pane taken out by other means than removeArrangedSubview is fine.
    struct PaneState {
        const View *view = nullptr;
        float priority = kDefaultHoldingPriority;
        bool collapsed = false;
        double lengthBeforeCollapse = 0;
    };
    PaneState &state(const View &view);
    const PaneState *findState(const View &view) const;

    bool vertical_ = true;
    DividerStyle dividerStyle_ = DividerStyle::Thick;
    std::weak_ptr<SplitViewDelegate> delegate_;
    std::vector<PaneState> panes_;
};

}  // namespace platform::ui
