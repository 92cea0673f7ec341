/*
 * Lays panes out one after another along one axis, with a divider's gap between neighbours. The
 * panes' frames are the only record of their current lengths; panes_ adds the holding priority,
 * the collapsed flag and the length to restore. A change of size or of the set of panes goes
 * through tileByHoldingPriorities(), while a user's drag or double click ends in setPosition(),
 * which moves two panes, or in collapsePane(). Both of these tell the delegate once the frames are
 * set.
 */
#include "platform/ui/split_view.h"

#include "platform/ui/main_thread.h"

#include <algorithm>
#include <numeric>

namespace platform::ui {

void SplitView::setVertical(bool vertical) {
    assertMainThread();
    if (vertical_ != vertical) {
        vertical_ = vertical;
        tileByHoldingPriorities();
    }
}

void SplitView::setDividerStyle(DividerStyle style) {
    assertMainThread();
    if (dividerStyle_ != style) {
        dividerStyle_ = style;
        tileByHoldingPriorities();
    }
}

double SplitView::dividerThickness() const { return dividerStyle_ == DividerStyle::Thin ? 1 : 9; }

void SplitView::addArrangedSubview(const std::shared_ptr<View> &view) {
    insertArrangedSubview(view, subviews().size());
}

void SplitView::insertArrangedSubview(const std::shared_ptr<View> &view, std::size_t index) {
    assertMainThread();
    if (!view) {
        return;
    }
    if (view->superview().get() != this) {
        // A view that is not a pane now may have an entry from an earlier stay, or share the
        // address of a view that had one. Dropping it makes the pane start with the default
        // priority and not collapsed; a view that is already a pane keeps its entry.
        if (const PaneState *old = findState(*view)) {
            panes_.erase(panes_.begin() + (old - panes_.data()));
        }
    }
    insertSubview(view, index);
    tileByHoldingPriorities();
}

void SplitView::removeArrangedSubview(const std::shared_ptr<View> &view) {
    assertMainThread();
    if (!view || view->superview().get() != this) {
        return;
    }
    view->removeFromSuperview();
    tileByHoldingPriorities();
}

// Finds or creates the entry of a pane, first dropping the entries of views that are no longer
// subviews, since removal leaves them behind. The reference holds only until the next call, which
// may erase from or grow panes_.
SplitView::PaneState &SplitView::state(const View &view) {
    const auto &panes = subviews();
    panes_.erase(std::remove_if(panes_.begin(), panes_.end(),
                                [&](const PaneState &s) {
                                    return std::none_of(panes.begin(), panes.end(),
                                                        [&](const auto &p) { return p.get() == s.view; });
                                }),
                 panes_.end());
    for (auto &s : panes_) {
        if (s.view == &view) {
            return s;
        }
    }
    panes_.push_back(PaneState{&view});
    return panes_.back();
}

const SplitView::PaneState *SplitView::findState(const View &view) const {
    for (const auto &s : panes_) {
        if (s.view == &view) {
            return &s;
        }
    }
    return nullptr;
}

float SplitView::holdingPriority(std::size_t index) const {
    assertMainThread();
    const auto &panes = subviews();
    if (index >= panes.size()) {
        return kDefaultHoldingPriority;
    }
    const PaneState *s = findState(*panes[index]);
    return s ? s->priority : kDefaultHoldingPriority;
}

// Moves nothing by itself: the new priority counts from the next tiling on. An index out of range
// is ignored.
void SplitView::setHoldingPriority(float priority, std::size_t index) {
    assertMainThread();
    const auto &panes = subviews();
    if (index < panes.size()) {
        state(*panes[index]).priority = priority;
    }
}

bool SplitView::isSubviewCollapsed(const View &view) const {
    assertMainThread();
    const PaneState *s = findState(view);
    // The superview test is needed because the entry of a removed pane can linger in panes_.
    return s && s->collapsed && view.superview().get() == this;
}

double SplitView::length(const Rect &rect) const { return vertical_ ? rect.width() : rect.height(); }

double SplitView::extent() const { return length(bounds()); }

std::vector<double> SplitView::currentLengths() const {
    std::vector<double> lengths;
    for (const auto &pane : subviews()) {
        lengths.push_back(isSubviewCollapsed(*pane) ? 0 : length(pane->frame()));
    }
    return lengths;
}

// Needs one length per pane. A pane of length zero still has its divider, as the callers assume
// when they subtract panes.size() - 1 dividers: with thickness 9 and a first length of 0, the
// second pane starts at 9.
void SplitView::placeSequentially(const std::vector<double> &lengths) {
    const auto panes = subviews();
    const Rect b = bounds();
    double at = 0;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        const double l = std::max(0.0, lengths[i]);
        panes[i]->setFrame(vertical_ ? Rect(at, 0, l, b.height()) : Rect(0, at, b.width(), l));
        at += l + dividerThickness();
    }
}

// Gives the difference between the split view's length and the panes' to
// the panes in order of rising holding priority, none going below zero.
void SplitView::tileByHoldingPriorities() {
    const auto panes = subviews();
    if (panes.empty()) {
        return;
    }
    std::vector<double> lengths = currentLengths();
    const double dividers = dividerThickness() * static_cast<double>(panes.size() - 1);
    // Positive when there is room to give out, negative when panes must shrink. Lengths 200 and
    // 299 with a divider of 1 in an extent of 150 give -350: at equal priorities the second pane
    // drops to 0, which leaves -51, and the first becomes 149.
    double delta = extent() - dividers - std::accumulate(lengths.begin(), lengths.end(), 0.0);
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        if (!isSubviewCollapsed(*panes[i])) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const float pa = holdingPriority(a);
        const float pb = holdingPriority(b);
        // Among equal priorities the later pane changes first. The comparison needs the original
        // indices, which is why order holds indices and not lengths.
        return pa < pb || (pa == pb && a > b);
    });
    for (std::size_t i : order) {
        const double next = std::max(0.0, lengths[i] + delta);
        delta -= next - lengths[i];
        lengths[i] = next;
        if (delta == 0) {
            break;
        }
    }
    placeSequentially(lengths);
}

void SplitView::resizeSubviewsWithOldSize(const Size &oldSize) {
    const auto owner = delegate();
    // A delegate that returns true has placed the panes itself; otherwise they are tiled here. The
    // notification follows in both cases.
    if (!owner || !owner->resizeSubviewsWithOldSize(*this, oldSize)) {
        tileByHoldingPriorities();
    }
    notifyDidResize();
}

void SplitView::adjustSubviews() {
    assertMainThread();
    const auto panes = subviews();
    if (panes.empty()) {
        return;
    }
    std::vector<double> lengths = currentLengths();
    // Unlike tiling, this scales all open panes by the same factor and ignores priorities: lengths
    // 100 and 300 with 200 available become 50 and 150.
    const double available = std::max(
        0.0, extent() - dividerThickness() * static_cast<double>(panes.size() - 1));
    const double total = std::accumulate(lengths.begin(), lengths.end(), 0.0);
    std::size_t open = 0;
    for (const auto &pane : panes) {
        open += isSubviewCollapsed(*pane) ? 0 : 1;
    }
    for (std::size_t i = 0; i < panes.size(); ++i) {
        if (isSubviewCollapsed(*panes[i])) {
            lengths[i] = 0;
        } else if (total > 0) {
            lengths[i] = lengths[i] * available / total;
        } else {
            // With no length to scale, the open panes share the room equally. Only an open pane
            // gets here, so the divisor is at least 1.
            lengths[i] = available / static_cast<double>(open);
        }
    }
    placeSequentially(lengths);
    notifyDidResize();
}

void SplitView::setPosition(double position, std::size_t index) {
    assertMainThread();
    const auto panes = subviews();
    // Divider index lies between panes index and index + 1, so the last pane has none after it.
    // Adding to index instead of subtracting from size() avoids unsigned wraparound when there are
    // no panes.
    if (index + 1 >= panes.size()) {
        return;
    }
    const double divider = dividerThickness();
    const double start = index == 0 ? 0 : length(panes[index - 1]->frame()) +
                                              (vertical_ ? panes[index - 1]->frame().minX()
                                                         : panes[index - 1]->frame().minY()) +
                                              divider;
    const double end =
        index + 2 < panes.size()
            ? (vertical_ ? panes[index + 2]->frame().minX() : panes[index + 2]->frame().minY()) -
                  divider
            : extent();
    // start and end bound the two panes beside the divider, and the others stay put. With panes at
    // 0, 101 and 202, each 100 long, and a divider of 1, moving divider 0 to 150 gives end 201,
    // leading 150 and trailing 50, so the second pane runs from 151 to 201.
    const double leading = std::clamp(position - start, 0.0, std::max(0.0, end - start - divider));
    const double trailing = std::max(0.0, end - start - divider - leading);
    // A collapsed pane that gets any length is shown again. The reverse does not hold: a pane
    // squeezed to zero here is not marked collapsed.
    if (leading > 0 && isSubviewCollapsed(*panes[index])) {
        setCollapsed(index, false);
    }
    if (trailing > 0 && isSubviewCollapsed(*panes[index + 1])) {
        setCollapsed(index + 1, false);
    }
    const Rect b = bounds();
    auto place = [&](View &pane, double at, double l) {
        pane.setFrame(vertical_ ? Rect(at, 0, l, b.height()) : Rect(0, at, b.width(), l));
    };
    place(*panes[index], start, leading);
    place(*panes[index + 1], start + leading + divider, trailing);
    notifyDidResize();
}

// Changes only the flag and the visibility; callers set the frames and check the index. The length
// is read from the frame, so a collapse must come before the frame shrinks.
void SplitView::setCollapsed(std::size_t index, bool collapsed) {
    const auto panes = subviews();
    PaneState &s = state(*panes[index]);
    if (s.collapsed == collapsed) {
        return;
    }
    if (collapsed) {
        s.lengthBeforeCollapse = length(panes[index]->frame());
    }
    s.collapsed = collapsed;
    panes[index]->setHidden(collapsed);
}

void SplitView::userDragDivider(std::size_t index, double proposed) {
    assertMainThread();
    const auto panes = subviews();
    if (index + 1 >= panes.size()) {
        return;
    }
    const auto owner = delegate();
    const double start = vertical_ ? panes[index]->frame().minX() : panes[index]->frame().minY();
    const double end = (vertical_ ? panes[index + 1]->frame().maxX()
                                  : panes[index + 1]->frame().maxY()) -
                       dividerThickness();
    double minimum = owner ? owner->constrainMinCoordinate(*this, start, index) : start;
    double maximum = owner ? owner->constrainMaxCoordinate(*this, end, index) : end;
    // If the delegate's limits cross, the minimum wins; std::clamp below needs its lower bound not
    // to exceed the upper.
    maximum = std::max(maximum, minimum);
    // A pane collapses once the divider passes halfway from its limit to the edge. With start 0
    // and minimum 100, a drag to 49 collapses the leading pane if the delegate agrees, while one
    // to 60 stops at 100. The trailing side mirrors this.
    if (proposed < start + (minimum - start) / 2 && owner &&
        owner->canCollapseSubview(*this, *panes[index])) {
        collapsePane(index, index + 1);
        return;
    }
    if (proposed > maximum + (end - maximum) / 2 && owner &&
        owner->canCollapseSubview(*this, *panes[index + 1])) {
        collapsePane(index + 1, index);
        return;
    }
    setPosition(std::clamp(proposed, minimum, maximum), index);
}

void SplitView::userDoubleClickDivider(std::size_t index) {
    assertMainThread();
    const auto panes = subviews();
    if (index + 1 >= panes.size()) {
        return;
    }
    // Reopens the pane at its remembered length, counted from its own edge: 120 for a pane at 0
    // puts the divider at 120, or less if the two panes lack the room.
    if (isSubviewCollapsed(*panes[index])) {
        const double restored = state(*panes[index]).lengthBeforeCollapse;
        setPosition(restored + (vertical_ ? panes[index]->frame().minX()
                                          : panes[index]->frame().minY()),
                    index);
        return;
    }
    const auto owner = delegate();
    if (owner && owner->shouldCollapseSubviewOnDoubleClick(*this, *panes[index], index)) {
        collapsePane(index, index + 1);
    }
}

// Collapses a pane; its neighbour takes its length.
void SplitView::collapsePane(std::size_t index, std::size_t neighbour) {
    // Lengths are read before the flag is set, because currentLengths() counts a collapsed pane as
    // 0 and the neighbour would gain nothing. Lengths 120 and 279 become 0 and 399.
    std::vector<double> lengths = currentLengths();
    lengths[neighbour] += lengths[index];
    lengths[index] = 0;
    setCollapsed(index, true);
    placeSequentially(lengths);
    notifyDidResize();
}

// A delegate that calls setPosition() or adjustSubviews() from this callback is called again from
// within it, so it must stop the recursion itself.
void SplitView::notifyDidResize() {
    if (auto owner = delegate()) {
        owner->splitViewDidResizeSubviews(*this);
    }
}

}  // namespace platform::ui
