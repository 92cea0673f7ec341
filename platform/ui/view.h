// The retained view tree: frames, subviews, autoresizing, edge pins and
// layout passes, computed here and not by a toolkit, so that every layout
// rule runs and is tested without a display. A presenter (a real window)
// only mirrors the tree.
//
// Views live on the user-interface thread (main_thread.h) and are shared:
// make them with std::make_shared. A superview owns its subviews; the links
// up (superview, window) are weak.
#pragma once

#include "platform/ui/geometry.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class View;
class Window;

// Which of a view's sizes follow its superview's size changes.
enum AutoresizingMask : unsigned {
    AutoresizeNone = 0,
    AutoresizeWidth = 1u << 0,
    AutoresizeHeight = 1u << 1,
};

enum class Edge { Leading, Trailing, Top, Bottom, CenterY };

// One edge pin: `view`'s edge = `other`'s edge + constant, in the
// coordinates of `view`'s superview. `other` is that superview or a sibling.
// Pins are resolved when the superview lays out; a pin whose views are not
// so placed is skipped. There is no solver: a view pinned on both
// horizontal edges gets its width from them, on one edge keeps its width
// (or takes its intrinsic width), and likewise vertically.
class Pin {
public:
    Pin(std::weak_ptr<View> view, Edge edge, std::weak_ptr<View> other, Edge otherEdge,
        double constant);
    void activate();
    void deactivate();
    bool isActive() const { return active_; }

    Edge edge() const { return edge_; }
    Edge otherEdge() const { return otherEdge_; }
    double constant() const { return constant_; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    std::shared_ptr<View> other() const { return other_.lock(); }

private:
    void markSuperviewForLayout() const;

    std::weak_ptr<View> view_;
    Edge edge_;
    std::weak_ptr<View> other_;
    Edge otherEdge_;
    double constant_;
    bool active_ = false;
};

class View : public std::enable_shared_from_this<View> {
public:
    View();
    explicit View(Rect frame);
    virtual ~View();
    View(const View &) = delete;
    View &operator=(const View &) = delete;

    // Geometry. The bounds are (0, 0, frame size). Setting a frame equal to
    // the current one changes nothing and schedules no layout, so layout
    // passes settle.
    Rect frame() const;
    Rect bounds() const;
    void setFrame(const Rect &frame);
    void setFrameSize(const Size &size);

    // The tree. addSubview puts the view in front of its siblings (last in
    // the list is in front), first taking it out of its old superview; for a
    // view that is already a subview it only brings it to the front.
    const std::vector<std::shared_ptr<View>> &subviews() const;
    void addSubview(const std::shared_ptr<View> &view);
    void insertSubview(const std::shared_ptr<View> &view, std::size_t index);
    void removeFromSuperview();
    std::shared_ptr<View> superview() const;
    std::shared_ptr<Window> window() const;
    bool isDescendantOf(const View &ancestor) const;

    bool isHidden() const;
    void setHidden(bool hidden);

    // Autoresizing applies while `translatesAutoresizingMask` is set (the
    // default); a view laid out by pins usually clears it.
    unsigned autoresizingMask() const;
    void setAutoresizingMask(unsigned mask);
    bool translatesAutoresizingMask() const;
    void setTranslatesAutoresizingMask(bool translates);

    // A new active pin of this view's edge to `other`'s.
    std::shared_ptr<Pin> pin(Edge edge, const std::shared_ptr<View> &other, Edge otherEdge,
                             double constant = 0);
    // The pins of this view that are active.
    std::vector<std::shared_ptr<Pin>> activePins() const;

    // Layout. setNeedsLayout(true) also asks the window, if any, for an
    // update pass on the main queue. layoutSubtreeIfNeeded visits the
    // subtree parent first and lays out each view marked as needing it.
    bool needsLayout() const;
    void setNeedsLayout(bool needs);
    void layoutSubtreeIfNeeded();
    // The size a control wants when pins leave a dimension open.
    virtual std::optional<Size> intrinsicContentSize() const;

    // Properties a presenter mirrors; the model gives them no meaning.
    std::string identifier;
    std::string toolTip;
    bool wantsLayer = false;
    std::string layerBackgroundColor;  // a named colour, empty for none
    double cornerRadius = 0;
    bool masksToBounds = false;

protected:
    // Lays out the subviews; the default resolves their pins. Subclasses
    // that override it call View::layout() first, as with the inherited
    // layout of the platforms this stands in for.
    virtual void layout();
    // Called after the view's frame size changed from `oldSize`; the
    // default autoresizes the subviews.
    virtual void resizeSubviewsWithOldSize(const Size &oldSize);
    void autoresizeSubviews(const Size &oldSize);
    // Called once the view has moved, after the tree is consistent again.
    virtual void viewDidMoveToSuperview() {}
    virtual void viewDidMoveToWindow() {}
    // Tells the window (if any) that something a presenter shows changed.
    void noteChanged() const;

private:
    friend class Window;
    void resolvePinsOfSubviews();
    void detachFromSuperview();
    void setWindowRecursively(const std::shared_ptr<Window> &window);
    void layoutSubtree(bool &laidOut);

    Rect frame_;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
    std::weak_ptr<Window> window_;
    std::vector<std::shared_ptr<Pin>> pins_;
    unsigned autoresizingMask_ = AutoresizeNone;
    bool translatesAutoresizingMask_ = true;
    bool hidden_ = false;
    bool needsLayout_ = true;
};

}  // namespace platform::ui
