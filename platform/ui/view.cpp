/*
 * Keeps a tree of rectangles current in two ways: at once, when a size change is passed to the
 * children through their autoresizing masks, and later, when a layout pass turns edge pins into
 * frames. Size changes, pins and moves between superviews mark a view as needing layout and ask
 * its window, if it has one, for an update. layoutSubtree then clears the marks from parent to
 * child, and frames set on the way down can mark children the same pass still reaches. Children
 * point back to their parents weakly, so removal and layout first take a reference to the view
 * they work on.
 */
#include "platform/ui/view.h"

#include "platform/ui/main_thread.h"
#include "platform/ui/window.h"

#include <algorithm>
#include <utility>

namespace platform::ui {

Pin::Pin(std::weak_ptr<View> view, Edge edge, std::weak_ptr<View> other, Edge otherEdge,
         double constant)
    : view_(std::move(view)), edge_(edge), other_(std::move(other)), otherEdge_(otherEdge),
      constant_(constant) {}

// Activating twice marks the layout once. With no superview nothing is marked here, but
// insertSubview marks the new superview when the view is added, so the pin is still resolved.
void Pin::activate() {
    assertMainThread();
    if (!active_) {
        active_ = true;
        markSuperviewForLayout();
    }
}

void Pin::deactivate() {
    assertMainThread();
    if (active_) {
        active_ = false;
        markSuperviewForLayout();
    }
}

// The superview is marked, not the pinned view, because a view's pins are resolved in its
// superview's layout(). A pin that outlives its view finds the weak link empty and does nothing.
void Pin::markSuperviewForLayout() const {
    if (auto view = view_.lock()) {
        if (auto superview = view->superview()) {
            superview->setNeedsLayout(true);
        }
    }
}

View::View() { assertMainThread(); }

View::View(Rect frame) : frame_(frame) { assertMainThread(); }

View::~View() = default;

Rect View::frame() const {
    assertMainThread();
    return frame_;
}

Rect View::bounds() const {
    assertMainThread();
    return Rect({0, 0}, frame_.size);
}

void View::setFrame(const Rect &frame) {
    assertMainThread();
    if (frame == frame_) {
        return;
    }
    // The new frame is stored before the resize hook runs, because autoresizeSubviews works out
    // the change as the current size minus the old one: from width 100 to 130 it sees +30. A frame
    // that only moves skips both the hook and the layout mark.
    const Size oldSize = frame_.size;
    frame_ = frame;
    if (oldSize != frame.size) {
        resizeSubviewsWithOldSize(oldSize);
        setNeedsLayout(true);
    }
    noteChanged();
}

void View::setFrameSize(const Size &size) { setFrame(Rect(frame_.origin, size)); }

const std::vector<std::shared_ptr<View>> &View::subviews() const {
    assertMainThread();
    return subviews_;
}

void View::addSubview(const std::shared_ptr<View> &view) {
    // For a view that is already a subview this index is one past the end once the view is taken
    // out; insertSubview clamps it, so the view lands last.
    insertSubview(view, subviews_.size());
}

void View::insertSubview(const std::shared_ptr<View> &view, std::size_t index) {
    assertMainThread();
    // Inserting a view into itself or into one of its own descendants would close a loop of owning
    // pointers and make the upward walks endless, so such calls change nothing.
    if (!view || view.get() == this || isDescendantOf(*view)) {
        return;
    }
    if (view->superview_.lock().get() == this) {
        // Already ours: only the order changes.
        subviews_.erase(std::find(subviews_.begin(), subviews_.end(), view));
        // The index counts positions after the view was taken out: moving A to 2 in [A, B, C]
        // leaves [B, C] first and gives [B, C, A].
        subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(index, subviews_.size())),
                         view);
        noteChanged();
        return;
    }
    const std::shared_ptr<View> keep = view;  // the old superview may hold the last reference
    view->detachFromSuperview();
    subviews_.insert(
        subviews_.begin() + static_cast<std::ptrdiff_t>(std::min(index, subviews_.size())), view);
    view->superview_ = weak_from_this();
    setNeedsLayout(true);
    view->setNeedsLayout(true);
    // The links to the superview are in place before any hook runs. Detaching leaves the old
    // window set, so a move within one window ends here at once and viewDidMoveToWindow is not
    // called, while viewDidMoveToSuperview still is.
    view->setWindowRecursively(window_.lock());
    view->viewDidMoveToSuperview();
    noteChanged();
}

void View::removeFromSuperview() {
    assertMainThread();
    auto superview = superview_.lock();
    if (!superview) {
        return;
    }
    // Detaching may drop the superview's reference, the last one, while the hooks below still need
    // the view.
    const std::shared_ptr<View> keep = shared_from_this();
    detachFromSuperview();
    setWindowRecursively(nullptr);
    viewDidMoveToSuperview();
    // The superview reports the change because the removed view no longer has a window to tell.
    superview->noteChanged();
}

// Cuts the links in both directions and marks the old superview. The window is left as it was and
// no hook is called; insertSubview and removeFromSuperview do that afterwards.
void View::detachFromSuperview() {
    if (auto superview = superview_.lock()) {
        auto &siblings = superview->subviews_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), shared_from_this()),
                       siblings.end());
        superview->setNeedsLayout(true);
    }
    superview_.reset();
}

void View::setWindowRecursively(const std::shared_ptr<Window> &window) {
    // A window that has been destroyed counts as none, so passing null then returns here without a
    // hook call. An early return also leaves the children unvisited.
    if (window_.lock() == window && (window || window_.expired())) {
        return;
    }
    window_ = window;
    // A view marked while it had no window could not ask for an update, so the request is made
    // now.
    if (window && needsLayout_) {
        window->setNeedsUpdate();
    }
    viewDidMoveToWindow();
    // A hook may have changed the tree: walk what is there now.
    const auto children = subviews_;
    for (const auto &child : children) {
        // A hook of an earlier child may have taken this one out of the tree. The window is read
        // again for the same reason: a hook may have moved this view.
        if (child->superview_.lock().get() == this) {
            child->setWindowRecursively(window_.lock());
        }
    }
}

std::shared_ptr<View> View::superview() const {
    assertMainThread();
    return superview_.lock();
}

std::shared_ptr<Window> View::window() const {
    assertMainThread();
    return window_.lock();
}

// The walk starts at the superview, so a view is not its own descendant; insertSubview tests that
// case separately.
bool View::isDescendantOf(const View &ancestor) const {
    for (auto view = superview_.lock(); view; view = view->superview_.lock()) {
        if (view.get() == &ancestor) {
            return true;
        }
    }
    return false;
}

bool View::isHidden() const {
    assertMainThread();
    return hidden_;
}

// Hiding asks the window for an update but marks no layout: a hidden view keeps its frame and
// still takes part in autoresizing, pins and layout passes.
void View::setHidden(bool hidden) {
    assertMainThread();
    if (hidden_ != hidden) {
        hidden_ = hidden;
        noteChanged();
    }
}

unsigned View::autoresizingMask() const { return autoresizingMask_; }

// Nothing is resized now; the mask is read at the superview's next size change.
void View::setAutoresizingMask(unsigned mask) {
    assertMainThread();
    autoresizingMask_ = mask;
}

bool View::translatesAutoresizingMask() const { return translatesAutoresizingMask_; }

void View::setTranslatesAutoresizingMask(bool translates) {
    assertMainThread();
    translatesAutoresizingMask_ = translates;
}

std::shared_ptr<Pin> View::pin(Edge edge, const std::shared_ptr<View> &other, Edge otherEdge,
                               double constant) {
    assertMainThread();
    auto made = std::make_shared<Pin>(weak_from_this(), edge, other, otherEdge, constant);
    // A use count of 1 means this list holds the last reference, so an inactive pin like that can
    // never be activated again and is dropped. Active pins stay even when the caller lets go of
    // them.
    pins_.erase(std::remove_if(pins_.begin(), pins_.end(),
                               [](const std::shared_ptr<Pin> &p) {
                                   return !p->isActive() && p.use_count() == 1;
                               }),
                pins_.end());
    pins_.push_back(made);
    made->activate();
    return made;
}

std::vector<std::shared_ptr<Pin>> View::activePins() const {
    std::vector<std::shared_ptr<Pin>> active;
    for (const auto &p : pins_) {
        if (p->isActive()) {
            active.push_back(p);
        }
    }
    return active;
}

bool View::needsLayout() const {
    assertMainThread();
    return needsLayout_;
}

// The flag is set with or without a window; setWindowRecursively makes the request later for a
// view that had none. Passing false clears the mark and cancels no update already asked for.
void View::setNeedsLayout(bool needs) {
    assertMainThread();
    needsLayout_ = needs;
    if (needs) {
        if (auto window = window_.lock()) {
            window->setNeedsUpdate();
        }
    }
}

void View::layoutSubtreeIfNeeded() {
    assertMainThread();
    bool laidOut = false;
    layoutSubtree(laidOut);
}

void View::layoutSubtree(bool &laidOut) {
    const std::shared_ptr<View> keep = shared_from_this();
    if (needsLayout_) {
        // Cleared before layout() so that a mark set during layout() is kept for another pass
        // instead of being wiped out.
        needsLayout_ = false;
        layout();
        laidOut = true;
    }
    // Children are visited even when this view was clean, since a mark is not passed up to the
    // superview. The copy keeps the loop valid if a child's layout changes the list, and the check
    // below skips children that have left.
    const auto children = subviews_;
    for (const auto &child : children) {
        if (child->superview_.lock().get() == this) {
            child->layoutSubtree(laidOut);
        }
    }
}

std::optional<Size> View::intrinsicContentSize() const { return std::nullopt; }

void View::layout() { resolvePinsOfSubviews(); }

void View::resizeSubviewsWithOldSize(const Size &oldSize) { autoresizeSubviews(oldSize); }

void View::autoresizeSubviews(const Size &oldSize) {
    const double dw = frame_.width() - oldSize.width;
    const double dh = frame_.height() - oldSize.height;
    const auto children = subviews_;
    // Each child that takes part gets the whole difference and its origin stays put: when the
    // superview grows from 200 to 260, a child 80 wide becomes 140. Shrinking stops at 0.
    for (const auto &child : children) {
        if (!child->translatesAutoresizingMask_) {
            continue;
        }
        Rect next = child->frame_;
        if (child->autoresizingMask_ & AutoresizeWidth) {
            next.size.width = std::max(0.0, next.width() + dw);
        }
        if (child->autoresizingMask_ & AutoresizeHeight) {
            next.size.height = std::max(0.0, next.height() + dh);
        }
        // Going through setFrame carries the change further down, to the child's own subviews.
        child->setFrame(next);
    }
}

namespace {

bool isHorizontal(Edge edge) { return edge == Edge::Leading || edge == Edge::Trailing; }

double edgeOf(const Rect &rect, Edge edge) {
    switch (edge) {
    case Edge::Leading: return rect.minX();
    case Edge::Trailing: return rect.maxX();
    case Edge::Top: return rect.minY();
    case Edge::Bottom: return rect.maxY();
    case Edge::CenterY: return rect.midY();
    }
    return 0;
}

}  // namespace

// Children are placed in list order, and a pin to a sibling reads that sibling's frame as it is at
// that moment: already updated if it comes earlier in the list, still the previous one if it comes
// later.
void View::resolvePinsOfSubviews() {
    const auto children = subviews_;
    for (const auto &child : children) {
        // Indexed by the value of Edge, so the size must match the number of its enumerators.
        std::optional<double> edges[5];
        for (const auto &p : child->pins_) {
            if (!p->isActive() || isHorizontal(p->edge()) != isHorizontal(p->otherEdge())) {
                continue;
            }
            const auto other = p->other();
            Rect otherRect;
            if (other.get() == this) {
                // Child frames are in this view's coordinates, so its own edges are taken from the
                // bounds, which start at 0, and not from its frame.
                otherRect = bounds();
            } else if (other && other->superview_.lock().get() == this) {
                otherRect = other->frame_;
            } else {
                continue;
            }
            // When several pins set the same edge, the one added last wins. In a superview 300
            // wide, a pin to its trailing edge with constant -20 gives 280.
            edges[static_cast<int>(p->edge())] = edgeOf(otherRect, p->otherEdge()) + p->constant();
        }
        const auto &leading = edges[static_cast<int>(Edge::Leading)];
        const auto &trailing = edges[static_cast<int>(Edge::Trailing)];
        const auto &top = edges[static_cast<int>(Edge::Top)];
        const auto &bottom = edges[static_cast<int>(Edge::Bottom)];
        const auto &centerY = edges[static_cast<int>(Edge::CenterY)];
        // Without a usable pin the frame is left alone, and the intrinsic size is not applied
        // either.
        if (!leading && !trailing && !top && !bottom && !centerY) {
            continue;
        }
        Rect next = child->frame_;
        const auto intrinsic = child->intrinsicContentSize();
        if (leading && trailing) {
            next.origin.x = *leading;
            // Leading 10 and trailing 280 give a width of 270; edges that cross give 0 rather than
            // a negative width.
            next.size.width = std::max(0.0, *trailing - *leading);
        } else if (leading || trailing) {
            if (intrinsic) {
                next.size.width = intrinsic->width;
            }
            // With the trailing edge alone the width must be settled first: trailing 280 and width
            // 60 put the origin at 220.
            next.origin.x = leading ? *leading : *trailing - next.width();
        }
        if (top && bottom) {
            next.origin.y = *top;
            next.size.height = std::max(0.0, *bottom - *top);
        } else if (top || bottom || centerY) {
            if (intrinsic) {
                next.size.height = intrinsic->height;
            }
            // Top wins over the centre, and so does bottom. A centre at 100 with height 30 puts
            // the origin at 85.
            next.origin.y = top      ? *top
                            : bottom ? *bottom - next.height()
                                     : *centerY - next.height() / 2;
        }
        child->setFrame(next);
    }
}

// Asks for an update without marking layout, for changes such as order, position or visibility
// that a presenter shows but that need no new layout here.
void View::noteChanged() const {
    if (auto window = window_.lock()) {
        window->setNeedsUpdate();
    }
}

}  // namespace platform::ui
