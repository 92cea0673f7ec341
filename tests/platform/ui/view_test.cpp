/*
 * Checks the view tree: how frames follow the superview by mask or by pin, when layout runs, and
 * which hooks fire as views move between superviews and windows. It also covers window resize
 * notifications, button actions and the check on the calling thread. Tests build small trees,
 * change a frame or a parent, then run layout directly with layoutSubtreeIfNeeded or by draining
 * the main queue that the fixture installs. A recording subclass of the view counts layouts and
 * moves, so a test can tell work done once from work repeated or skipped.
 */
#include "platform/ui/controls.h"
#include "platform/ui/view.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "ui_test_queue.h"

using namespace platform::ui;

namespace {

// Counts its layout passes and the hooks it gets.
class RecordingView : public View {
public:
    using View::View;
    int layouts = 0;
    int windowMoves = 0;
    int superviewMoves = 0;
    Window *windowAtLastMove = nullptr;  // not owned: a view holding its window would leak both

protected:
    void layout() override {
        // The base class does its layout first; the counter then goes up once per pass that really
        // reaches this view.
        View::layout();
        ++layouts;
    }
    void viewDidMoveToWindow() override {
        ++windowMoves;
        // The window is read inside the hook, so the tests also prove that the view already knows
        // its new window, or has none, when it is told.
        windowAtLastMove = window().get();
    }
    void viewDidMoveToSuperview() override { ++superviewMoves; }
};

class ViewTest : public ::testing::Test {
protected:
    ui_test::ScopedMainQueue main;
};

TEST_F(ViewTest, AutoresizingFollowsTheSuperviewAndTheWindow) {
    auto window = Window::create({800, 600});
    auto filling = std::make_shared<View>(Rect(0, 0, 800, 600));
    filling->setAutoresizingMask(AutoresizeWidth | AutoresizeHeight);
    auto fixedHeight = std::make_shared<View>(Rect(10, 20, 100, 50));
    fixedHeight->setAutoresizingMask(AutoresizeWidth);
    auto rigid = std::make_shared<View>(Rect(5, 5, 30, 30));
    window->contentView()->addSubview(filling);
    filling->addSubview(fixedHeight);
    filling->addSubview(rigid);

    // The window grows by 200 by 100 and passes that down two levels. The filling view takes both
    // changes; its child takes the width alone, 100 + 200 = 300, and keeps its height of 50. The
    // view without a mask does not change.
    window->setContentSize({1000, 700});

    EXPECT_EQ(filling->frame(), Rect(0, 0, 1000, 700));
    EXPECT_EQ(fixedHeight->frame(), Rect(10, 20, 300, 50));
    EXPECT_EQ(rigid->frame(), Rect(5, 5, 30, 30));
    // A view that does not translate its mask is left to its pins.
    fixedHeight->setTranslatesAutoresizingMask(false);
    // The superview shrinks by 100, but the child no longer follows its mask and has no pins, so
    // it stays at 300.
    window->setContentSize({900, 700});
    EXPECT_EQ(fixedHeight->frame(), Rect(10, 20, 300, 50));
}

TEST_F(ViewTest, PinsAreResolvedInTheSuperviewsLayout) {
    auto pane = std::make_shared<View>(Rect(0, 0, 400, 300));
    auto button = std::make_shared<Button>("Show Local Images…", "grant:");
    pane->addSubview(button);
    button->setTranslatesAutoresizingMask(false);
    button->pin(Edge::Top, pane, Edge::Top, 8);
    // The offset is added to the other view's edge, so an inset from the trailing side is
    // negative: 400 - 12 puts the button's right edge at 388.
    button->pin(Edge::Trailing, pane, Edge::Trailing, -12);
    auto filler = std::make_shared<View>();
    pane->addSubview(filler);
    filler->pin(Edge::Leading, pane, Edge::Leading, 10);
    // Pinning both sides sets the width as well as the position, which is why the filler can start
    // with a width of 0 below. This pin depends on the button's frame, so the button has to be
    // placed before the filler's edge is final.
    filler->pin(Edge::Trailing, button, Edge::Leading, -4);
    filler->pin(Edge::CenterY, pane, Edge::CenterY);
    filler->setFrameSize({0, 20});

    pane->layoutSubtreeIfNeeded();
    const double buttonWidth = button->intrinsicContentSize()->width;
    EXPECT_EQ(button->frame().origin, (Point{400 - 12 - buttonWidth, 8}));
    EXPECT_DOUBLE_EQ(filler->frame().minX(), 10);
    EXPECT_DOUBLE_EQ(filler->frame().maxX(), button->frame().minX() - 4);
    // Half of the pane's height of 300; the filler's own height of 20 is kept around that centre.
    EXPECT_DOUBLE_EQ(filler->frame().midY(), 150);

    pane->setFrameSize({600, 200});
    pane->layoutSubtreeIfNeeded();
    // 600 - 12. The pins are worked out again from the pane's new size.
    EXPECT_DOUBLE_EQ(button->frame().maxX(), 588);
    EXPECT_DOUBLE_EQ(filler->frame().midY(), 100);

    // A presenter's measured size replaces the estimate; the pins still hold.
    button->setMeasuredContentSize({150, 24});
    pane->layoutSubtreeIfNeeded();
    // The right edge stays at 588 while the width becomes 150, so the left edge moves to 438.
    EXPECT_EQ(button->frame(), Rect(600 - 12 - 150, 8, 150, 24));

    // A deactivated pin no longer moves the view.
    for (const auto &p : button->activePins()) {
        p->deactivate();
    }
    // An active trailing pin would now put the right edge at 800 - 12 = 788; the 588 expected
    // below shows that the button stayed where it was.
    pane->setFrameSize({800, 200});
    pane->layoutSubtreeIfNeeded();
    EXPECT_DOUBLE_EQ(button->frame().maxX(), 588);
}

TEST_F(ViewTest, LayoutRunsOnlyWhereNeededAndSettles) {
    auto root = std::make_shared<RecordingView>(Rect(0, 0, 100, 100));
    auto child = std::make_shared<RecordingView>(Rect(0, 0, 50, 50));
    root->addSubview(child);

    root->layoutSubtreeIfNeeded();
    // The second call finds nothing marked and must not lay out again.
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(root->layouts, 1);
    EXPECT_EQ(child->layouts, 1);

    // The same frame again changes nothing; a new size lays out once.
    child->setFrame(Rect(0, 0, 50, 50));
    EXPECT_FALSE(child->needsLayout());
    child->setFrame(Rect(0, 0, 60, 50));
    // The pass starts at the root, which needs no layout itself, and must still go down to the
    // child that does. So the child's count rises to 2 and the root's stays at 1.
    root->layoutSubtreeIfNeeded();
    root->layoutSubtreeIfNeeded();
    EXPECT_EQ(root->layouts, 1);
    EXPECT_EQ(child->layouts, 2);
}

TEST_F(ViewTest, AWindowLaysOutOnItsOwnPassAndTheQueueDrains) {
    auto window = Window::create({300, 200});
    auto view = std::make_shared<RecordingView>(Rect(0, 0, 300, 200));
    window->contentView()->addSubview(view);
    // Nothing calls layout directly here; adding the view has queued a pass on the window.
    main.drain();
    EXPECT_EQ(view->layouts, 1);

    view->setNeedsLayout(true);
    view->setNeedsLayout(true);
    EXPECT_EQ(main.drain(), 1u);  // one pass for both requests
    EXPECT_EQ(view->layouts, 2);
    // A layout pass must not ask for another one, or the queue would not run empty.
    EXPECT_EQ(main.drain(), 0u);
}

TEST_F(ViewTest, MovingASubtreeIntoAWindowTellsEveryDescendant) {
    auto window = Window::create({300, 200});
    auto top = std::make_shared<RecordingView>();
    auto middle = std::make_shared<RecordingView>();
    auto leaf = std::make_shared<RecordingView>();
    top->addSubview(middle);
    middle->addSubview(leaf);
    EXPECT_EQ(leaf->windowMoves, 0);  // no window yet, nothing changed

    // One call on the top view has to reach views that were attached to it earlier, two levels
    // down.
    window->contentView()->addSubview(top);
    for (const auto &view : {top, middle, leaf}) {
        EXPECT_EQ(view->windowMoves, 1);
        EXPECT_EQ(view->windowAtLastMove, window.get());
        EXPECT_EQ(view->window(), window);
    }
    // The leaf's superview changed when it was added to the middle view, not when the subtree
    // entered the window, so one move is expected for both.
    EXPECT_EQ(top->superviewMoves, 1);
    EXPECT_EQ(leaf->superviewMoves, 1);

    // Moving within the same window changes no window.
    auto other = std::make_shared<View>();
    window->contentView()->addSubview(other);
    // Adding a view that already has a superview takes it out of the old one, so the middle view
    // counts a second superview move.
    other->addSubview(middle);
    EXPECT_EQ(leaf->windowMoves, 1);
    EXPECT_EQ(middle->superviewMoves, 2);

    // The subtree leaves the window as a whole: the leaf is told that it has none, while the
    // middle view keeps its place under its parent.
    other->removeFromSuperview();
    EXPECT_EQ(leaf->windowMoves, 2);
    EXPECT_EQ(leaf->windowAtLastMove, nullptr);
    EXPECT_EQ(leaf->window(), nullptr);
    EXPECT_EQ(middle->superview(), other);
}

TEST_F(ViewTest, AddingAViewThatIsAlreadyASubviewBringsItToTheFront) {
    auto parent = std::make_shared<View>();
    auto first = std::make_shared<RecordingView>();
    auto second = std::make_shared<View>();
    parent->addSubview(first);
    parent->addSubview(second);
    parent->addSubview(first);
    ASSERT_EQ(parent->subviews().size(), 2u);
    EXPECT_EQ(parent->subviews().back(), first);
    // A change of order is not a change of superview, so the hook does not run again.
    EXPECT_EQ(first->superviewMoves, 1);
    // A view cannot become its own ancestor.
    first->addSubview(parent);
    // The call leaves the tree as it was, so the parent still has no superview.
    EXPECT_EQ(parent->superview(), nullptr);
}

TEST_F(ViewTest, OneWindowResizeGivesOneNotification) {
    auto window = Window::create({300, 200});
    auto otherWindow = Window::create({300, 200});
    std::vector<Window *> resized;
    // The observer is not tied to one window and hears both. The list is declared before the
    // observation, so it outlives the callback that writes to it.
    auto observation = Window::observeDidResize([&](Window &w) { resized.push_back(&w); });

    window->setContentSize({400, 200});
    // The size is unchanged, so this call adds no entry; the list ends with one entry for each
    // window.
    window->setContentSize({400, 200});
    otherWindow->setContentSize({100, 100});
    EXPECT_EQ(resized, (std::vector<Window *>{window.get(), otherWindow.get()}));
    EXPECT_EQ(window->contentView()->frame(), Rect(0, 0, 400, 200));
    EXPECT_EQ(window->contentLayoutRect(), Rect(0, 0, 400, 200));

    observation.cancel();
    window->setContentSize({500, 200});
    EXPECT_EQ(resized.size(), 2u);
}

TEST_F(ViewTest, ButtonsSendTheirActionToALiveTargetOnly) {
    struct Target : Responder {
        std::vector<std::string> actions;
        bool performAction(std::string_view action, View &) override {
            actions.emplace_back(action);
            return true;
        }
    };
    auto button = std::make_shared<Button>("Go", "goClicked:");
    EXPECT_FALSE(button->performClick());  // no target
    auto target = std::make_shared<Target>();
    button->setTarget(target);
    EXPECT_TRUE(button->performClick());
    button->setHidden(true);
    // A hidden button does not send its action even though its target is alive.
    EXPECT_FALSE(button->performClick());
    button->setHidden(false);
    // Copied out because the next line drops the last strong reference to the target. The button
    // must not keep it alive, so the click after that finds no target and returns false.
    auto actions = target->actions;
    target.reset();
    EXPECT_FALSE(button->performClick());
    EXPECT_EQ(actions, std::vector<std::string>{"goClicked:"});
}

TEST(ViewThreadDeathTest, TouchingAViewFromAnotherThreadStopsTheProcess) {
    // The threadsafe style runs the test binary again for the child process instead of just
    // forking, which matters because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The statement runs in the child process, so the view and the thread are made there. The
    // child must die with this text in its error output.
    EXPECT_DEATH(
        {
            auto view = std::make_shared<View>();
            std::thread other([&] { view->setFrame(Rect(0, 0, 10, 10)); });
            other.join();
        },
        "outside the user-interface thread");
}

}  // namespace
