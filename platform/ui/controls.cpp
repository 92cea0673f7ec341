/*
 * Implements the controls' actions, size estimates and scrolling. A click goes through
 * performClick and sendAction to the weakly held target. Setters that change what shows return
 * early when the value is the same, and otherwise ask for layout, note the change, or both. Scroll
 * positions are clamped against the document's current height whenever they are read.
 */
#include "platform/ui/controls.h"

#include "platform/ui/main_thread.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace platform::ui {

bool Control::sendAction() {
    assertMainThread();
    // The locked pointer keeps the target alive until performAction returns, even if the action
    // drops its last other owner.
    auto target = target_.lock();
    if (!target || action_.empty()) {
        return false;
    }
    return target->performAction(action_, *this);
}

Button::Button(std::string title, std::string action) : title_(std::move(title)) {
    setAction(std::move(action));
}

void Button::setTitle(std::string title) {
    assertMainThread();
    if (title_ != title) {
        title_ = std::move(title);
        measured_.reset();  // measured for the old title
        setNeedsLayout(true);
        if (auto superview = this->superview()) {
            superview->setNeedsLayout(true);  // pins use the new width
        }
        noteChanged();
    }
}

// The enabled and hidden checks are made only here; sendAction called directly skips them.
bool Button::performClick() {
    if (isHidden() || !isEnabled()) {
        return false;
    }
    return sendAction();
}

void Button::setMeasuredContentSize(Size size) {
    assertMainThread();
    // An unset measurement never equals a size, so the first report is always stored; repeating
    // the same size asks for no new layout.
    if (measured_ == size) {
        return;
    }
    measured_ = size;
    if (auto superview = this->superview()) {
        superview->setNeedsLayout(true);  // pins use the new size
    }
    noteChanged();
}

std::optional<Size> Button::intrinsicContentSize() const {
    if (measured_) {
        return measured_;
    }
    // Counts bytes, not characters: "Save" gives 20 + 7.5 * 4 = 50 by 22, or 46 by 19 when small.
    const double perCharacter = controlSize == ControlSize::Small ? 6.5 : 7.5;
    return Size{20 + perCharacter * static_cast<double>(title_.size()),
                controlSize == ControlSize::Small ? 19.0 : 22.0};
}

std::shared_ptr<TextField> TextField::makeLabel(std::string text) {
    auto label = std::make_shared<TextField>();
    label->stringValue_ = std::move(text);
    label->editable = false;
    label->bezeled = false;
    label->drawsBackground = false;
    return label;
}

void TextField::setStringValue(std::string value) {
    assertMainThread();
    if (stringValue_ != value) {
        stringValue_ = std::move(value);
        noteChanged();
    }
}

std::optional<Size> TextField::intrinsicContentSize() const {
    return Size{fontSize * 0.55 * static_cast<double>(stringValue_.size()), fontSize + 3};
}

void ScrollView::setDocumentView(const std::shared_ptr<View> &view) {
    assertMainThread();
    if (documentView_ == view) {
        return;
    }
    if (documentView_) {
        documentView_->removeFromSuperview();
    }
    documentView_ = view;
    if (view) {
        addSubview(view);
    }
    setNeedsLayout(true);
}

void ScrollView::layout() {
    View::layout();
    if (documentView_) {
        // Only x and the width are forced; y and the height stay as the document view has them.
        const Rect current = documentView_->frame();
        documentView_->setFrame(Rect(0, current.y(), bounds().width(), current.height()));
        // The scroll view's size changed what shows of the document.
        documentView_->setNeedsLayout(true);
    }
}

double ScrollView::clampedScrollY() const {
    const double documentHeight = documentView_ ? documentView_->frame().height() : 0;
    // With a document 500 high in a view 200 high, a stored 400 reads as 300. The inner max keeps
    // the upper bound at 0 for a shorter document, as std::clamp needs ordered bounds.
    return std::clamp(scrollY_, 0.0, std::max(0.0, documentHeight - frame().height()));
}

Rect ScrollView::documentVisibleRect() const {
    assertMainThread();
    return Rect(0, clampedScrollY(), frame().width(), frame().height());
}

void ScrollView::scrollToY(double y) {
    assertMainThread();
    // A NaN would pass through std::clamp unchanged and stay stored.
    if (!std::isfinite(y)) {
        return;
    }
    // Compares clamped positions, so that a stored value left beyond the end by a shrunken
    // document does not count as movement. The new value is stored first because clampedScrollY
    // reads scrollY_.
    const double before = clampedScrollY();
    scrollY_ = y;
    scrollY_ = clampedScrollY();
    if (scrollY_ == before) {
        return;
    }
    if (documentView_) {
        documentView_->setNeedsLayout(true);
    }
    noteChanged();
}

void GlassEffectView::setContentView(const std::shared_ptr<View> &view) {
    assertMainThread();
    if (contentView_ == view) {
        return;
    }
    if (contentView_) {
        contentView_->removeFromSuperview();
    }
    contentView_ = view;
    if (view) {
        view->setTranslatesAutoresizingMask(true);
        view->setAutoresizingMask(AutoresizeWidth | AutoresizeHeight);
        // Fills the bounds as they are now; the width and height mask set above is for later
        // resizes.
        view->setFrame(bounds());
        addSubview(view);
    }
}

}  // namespace platform::ui
