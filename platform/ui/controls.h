// The controls and containers the preview's views are built from. They hold
// the properties a presenter shows; only the behaviour the preview relies on
// (target and action, labels, scroll and effect containers) is modelled.
#pragma once

#include "platform/ui/view.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::ui {

// Something a control sends its action to, by the action's name.
class Responder {
public:
    virtual ~Responder() = default;
    // Returns whether the action was handled.
    virtual bool performAction(std::string_view action, View &sender) = 0;
};

// A view with a target and an action. The target is held weakly: a control
// whose target went away does nothing.
class Control : public View {
public:
    using View::View;
    void setTarget(std::weak_ptr<Responder> target) { target_ = std::move(target); }
    std::shared_ptr<Responder> target() const { return target_.lock(); }
    void setAction(std::string action) { action_ = std::move(action); }
    const std::string &action() const { return action_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

    // Sends the action to the target; false when there is no target or
    // action, or the target did not handle it.
    bool sendAction();

private:
    std::weak_ptr<Responder> target_;
    std::string action_;
    bool enabled_ = true;
};

enum class BezelStyle { Rounded, Inline };
enum class ControlSize { Regular, Small };

class Button : public Control {
public:
    Button(std::string title, std::string action);

    const std::string &title() const { return title_; }
    void setTitle(std::string title);
    BezelStyle bezelStyle = BezelStyle::Rounded;
    ControlSize controlSize = ControlSize::Regular;

    // A click by the user: sends the action unless the button is hidden or
    // disabled. Returns whether the action was handled.
    bool performClick();
    // An estimate from the title, until a presenter that draws the button
    // tells its real size.
    std::optional<Size> intrinsicContentSize() const override;
    void setMeasuredContentSize(Size size);

private:
    std::string title_;
    std::optional<Size> measured_;
};

enum class LineBreakMode { WordWrap, TruncateTail };

// A text field; the preview only uses it as a read-only label.
class TextField : public Control {
public:
    static std::shared_ptr<TextField> makeLabel(std::string text);

    const std::string &stringValue() const { return stringValue_; }
    void setStringValue(std::string value);
    LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
    bool editable = true;
    bool bezeled = true;
    bool drawsBackground = true;
    double fontSize = 13;      // points; the small system size is 11
    std::string textColor = "labelColor";
    std::optional<Size> intrinsicContentSize() const override;

private:
    std::string stringValue_;
};

// A row's view in a table or outline, with the text field that shows it.
class TableCellView : public View {
public:
    std::shared_ptr<TextField> textField;
};

enum class BorderType { None, Line };

// A view that scrolls a document view; here the document view fills the
// width of the scroll view and keeps its own height. The scroll position is
// the model's: a presenter reports people's scrolling through scrollToY and
// shows the position the model sets.
class ScrollView : public View {
public:
    std::shared_ptr<View> documentView() const { return documentView_; }
    void setDocumentView(const std::shared_ptr<View> &view);

    // The part of the document view that shows, in its own coordinates: the
    // scroll position (kept inside the document) and the scroll view's size.
    Rect documentVisibleRect() const;
    // Scrolls so that the document's `y` is at the top; the document view
    // lays out again when that moved what shows.
    void scrollToY(double y);
    bool hasVerticalScroller = true;
    bool hasHorizontalScroller = false;
    bool autohidesScrollers = false;
    BorderType borderType = BorderType::None;
    bool drawsBackground = true;
    bool clipViewDrawsBackground = true;

protected:
    void layout() override;

private:
    double clampedScrollY() const;

    std::shared_ptr<View> documentView_;
    double scrollY_ = 0;
};

// A translucent backdrop.
class VisualEffectView : public View {
public:
    enum class Material { Sidebar, WindowBackground };
    enum class BlendingMode { BehindWindow, WithinWindow };
    enum class State { FollowsWindowActiveState, Active, Inactive };
    Material material = Material::WindowBackground;
    BlendingMode blendingMode = BlendingMode::BehindWindow;
    State state = State::FollowsWindowActiveState;
};

// The glass backdrop of newer systems; its content view fills it.
class GlassEffectView : public View {
public:
    enum class Style { Regular, Clear };
    Style style = Style::Regular;
    std::shared_ptr<View> contentView() const { return contentView_; }
    void setContentView(const std::shared_ptr<View> &view);

private:
    std::shared_ptr<View> contentView_;
};

}  // namespace platform::ui
