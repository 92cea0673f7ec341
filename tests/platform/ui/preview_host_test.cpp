/*
 * Checks the life of a file preview, from opening through resizing to closing. The host gets a
 * controller from a factory, puts its view in a window, lets it prepare the file, and shows the
 * window once the controller has answered. RecordingController writes each call to a log shared by
 * the fixture, so the order of calls is compared as one list. The fixture also keeps the
 * controllers, which lets a test answer after the host is gone.
 */
#include "platform/ui/preview_host.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui_test_queue.h"

using namespace platform::ui;

namespace {

// Records what the host calls, and what its view saw of the window then.
class RecordingController : public PreviewingController {
public:
    explicit RecordingController(std::vector<std::string> &log) : log_(log) {}

    bool answerAtOnce = true;
    // Holds the host's completion when answerAtOnce is false, so the test decides when to answer.
    Completion pending;

    std::shared_ptr<View> loadView() override {
        log_.push_back("loadView");
        // Differs from the sizes the hosts use, so a logged "layout 900" proves that the host
        // resized the view.
        return std::make_shared<View>(Rect(0, 0, 800, 600));
    }
    void viewDidAppear() override { log_.push_back("appeared"); }
    void viewDidLayout() override {
        log_.push_back("layout " + std::to_string(static_cast<int>(view()->frame().width())));
    }
    void viewWillDisappear() override { log_.push_back("willDisappear"); }
    void viewDidDisappear() override {
        // Evaluated during the call, so "detached" means the host had taken the view out of its
        // window beforehand.
        const bool shown = view()->window() || view()->superview();
        log_.push_back(std::string("didDisappear ") + (shown ? "shown" : "detached"));
    }
    void preparePreviewOfFile(const std::filesystem::path &file, Completion completion) override {
        log_.push_back("prepare " + file.filename().string());
        if (answerAtOnce) {
            completion(std::nullopt);
        } else {
            pending = std::move(completion);
        }
    }

private:
    std::vector<std::string> &log_;
};

class PreviewHostTest : public ::testing::Test {
protected:
    PreviewControllerFactory factory(bool answerAtOnce = true) {
        return [this, answerAtOnce] {
            auto made = std::make_shared<RecordingController>(log);
            // Set before the host receives the controller, since open() may ask for the preview
            // right away.
            made->answerAtOnce = answerAtOnce;
            controllers.push_back(made);
            return made;
        };
    }

    ui_test::ScopedMainQueue main;
    // Declared above controllers, which hold a reference to it, so it is destroyed after them.
    std::vector<std::string> log;
    std::vector<std::shared_ptr<RecordingController>> controllers;
    std::shared_ptr<ExtensionContext> context =
        std::make_shared<ExtensionContext>([](std::string_view) { return true; });
};

TEST_F(PreviewHostTest, ALifeFromOpenToClose) {
    PreviewHost host(factory(), {900, 700}, context);
    std::vector<std::optional<std::string>> answers;
    host.open("/docs/readme.md", [&](std::optional<std::string> error) { answers.push_back(error); });

    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::nullopt);
    EXPECT_TRUE(host.window()->isVisible());
    auto controller = host.controller();
    EXPECT_EQ(controller->extensionContext(), context);
    EXPECT_EQ(controller->view()->window(), host.window());
    EXPECT_EQ(controller->view()->frame(), Rect(0, 0, 900, 700));

    host.resize({1000, 700});
    host.close();
    // The view is laid out at the window's size before the file is prepared, and "appeared" comes
    // only after the answer.
    EXPECT_EQ(log, (std::vector<std::string>{"loadView", "layout 900", "prepare readme.md",
                                             "appeared", "layout 1000", "willDisappear",
                                             "didDisappear detached"}));
    EXPECT_FALSE(host.window()->isVisible());
    EXPECT_FALSE(host.isOpen());
    EXPECT_EQ(controller->view()->superview(), nullptr);
}

TEST_F(PreviewHostTest, ALateAnswerAfterCloseShowsNothingButStillCompletes) {
    int answers = 0;
    {
        PreviewHost host(factory(false), {900, 700}, context);
        host.open("/docs/a.md", [&](std::optional<std::string>) { ++answers; });
        EXPECT_FALSE(host.window()->isVisible());
        host.close();
    }
    // The host is destroyed by now; the controller survives in the fixture's vector, so its
    // completion can still be called.
    controllers[0]->pending(std::nullopt);
    controllers[0]->pending(std::nullopt);  // a second answer is ignored
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "appeared"), 0);
}

TEST_F(PreviewHostTest, AHostShowsOnePreviewAndAnotherHostsResizeIsNotOurs) {
    PreviewHost first(factory(), {900, 700}, context);
    PreviewHost second(factory(), {600, 400}, context);
    first.open("/docs/a.md", nullptr);
    second.open("/docs/b.md", nullptr);
    std::optional<std::string> refused;
    first.open("/docs/c.md", [&](std::optional<std::string> error) { refused = error; });
    EXPECT_TRUE(refused.has_value());
    // The refused open made no controller: the two are those of the first opens.
    EXPECT_EQ(controllers.size(), 2u);

    // Both hosts write to this log, so the entries from opening are dropped first. A single line
    // afterwards shows that the first host's view was left alone.
    log.clear();
    second.resize({700, 400});
    EXPECT_EQ(log, std::vector<std::string>{"layout 700"});
}

}  // namespace
